import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// The page of one voice room: the title bar, then the room by its phase (VoiceCallCard holds
// the call itself), and ending the room. Everything shown comes from the room's voice holder,
// which outlives the page: a call goes on when the page closes, and opening it again shows
// the same call.
HvPage {
    id: page
    objectName: "voiceRoomScreen"

    property string roomPublicId
    property string roomName
    // The room's holder; the application's unless a test hands one in.
    property VoiceController holder: roomPublicId.length > 0 ? Providers.voiceController(roomPublicId) : null

    readonly property int phase: holder !== null ? holder.phase : VoiceController.Loading
    readonly property bool loaded: phase !== VoiceController.Loading
                                   && phase !== VoiceController.Unavailable

    // The room's own name once it is loaded; the list's until then.
    title: loaded && holder.roomName.length > 0 ? holder.roomName : roomName
    titleFillsWidth: !e2eBadge.visible
    titleMaximumWidth: appBar.width - 140
    StackView.onActivated: forceActiveFocus()

    VoiceRoomActions {
        id: roomActions
        holder: page.holder
        onNotice: (text) => snack.show(text)
        onCloseRequested: page.back()
    }

    headerItems: [
        HvBadge {
            id: e2eBadge
            objectName: "e2eBadge"
            visible: page.loaded && page.holder.isE2e
            label: "E2E"
            icon: "lock"
            color: HvTheme.accent
        },
        Item { Layout.fillWidth: e2eBadge.visible; implicitHeight: 1 },
        HvIconButton {
            objectName: "endRoomButton"
            visible: page.loaded && page.holder.canEnd
            iconName: "power_settings_new"
            iconColor: HvTheme.error
            toolTip: "Завершить комнату"
            onClicked: endDialog.open()
        }
    ]

    // The body by the room's phase: loading, failed to load, or the room with its call.
    BusyIndicator {
        anchors.centerIn: parent
        visible: page.phase === VoiceController.Loading
        running: visible
    }

    HvError {
        objectName: "loadError"
        anchors.centerIn: parent
        width: Math.min(460, parent.width - 48)
        visible: page.phase === VoiceController.Unavailable
        message: roomActions.loadErrorText
        showRetry: true
        onRetry: page.holder.reload()
    }

    ScrollView {
        id: scroller
        anchors.top: page.appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: HvTheme.spacing.medium
        visible: page.loaded
        contentWidth: availableWidth
        clip: true

        Column {
            id: body
            width: Math.min(900, scroller.availableWidth - 32)
            x: (scroller.availableWidth - width) / 2
            spacing: HvTheme.spacing.xxlarge
            bottomPadding: HvTheme.spacing.page

            VoiceCallCard {
                width: body.width
                holder: page.holder
                actions: roomActions
            }

            HvPanel {
                width: body.width
                Row {
                    width: parent.width
                    spacing: HvTheme.spacing.large
                    HvIcon {
                        name: "info"
                        size: HvTheme.iconSize.large
                        color: HvTheme.lightViolet
                    }
                    Text {
                        width: parent.width - 32
                        text: "Голос идёт через LiveKit. DTLS-SRTP шифрует транспорт; E2E-режим включается только для E2E-комнаты с общим ключом. Секрет LiveKit в приложение не передаётся."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HvTheme.secondaryText
                        font: HvTheme.bodyMedium
                    }
                }
            }
        }
    }

    Component.onDestruction: roomActions.keyText = ""

    HvDialog {
        id: endDialog
        objectName: "endDialog"
        title: "Завершить комнату?"
        acceptText: "Завершить"
        onAcceptRequested: {
            close()
            roomActions.endRoom()
        }
        Text {
            width: parent.width
            text: "Все участники будут отключены."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.secondaryText
            font: HvTheme.bodyMedium
        }
    }

    HvSnackBar {
        id: snack
    }

    // Devices are listed once the page is there; the call itself needs no list.
    Timer {
        interval: 0
        running: page.holder !== null
        onTriggered: roomActions.loadDevices()
    }
}
