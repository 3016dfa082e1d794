import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// The page of one voice room: the call's status, topic and participants, joining and leaving,
// the microphone and sound switches, the shared key of an end-to-end room, kicking and ending
// the room. Everything shown comes from the room's voice holder, which outlives the page: a
// call goes on when the page closes, and opening it again shows the same call.
Rectangle {
    id: page
    objectName: "voiceRoomScreen"

    property string roomPublicId
    property string roomName
    // The room's holder; the application's unless a test hands one in.
    property VoiceController holder: roomPublicId.length > 0 ? Providers.voiceController(roomPublicId) : null

    readonly property bool loaded: holder !== null && holder.hasValue
    readonly property bool connected: loaded && holder.connected

    function back() {
        if (StackView.view && StackView.view.depth > 1)
            StackView.view.pop()
    }

    color: HvTheme.background
    StackView.onActivated: forceActiveFocus()

    VoiceRoomActions {
        id: actions
        holder: page.holder
        onNotice: (text) => snack.show(text)
        onCloseRequested: page.back()
    }

    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: page.StackView.view !== null
                 && page.StackView.index === page.StackView.view.depth - 1
        onActivated: page.back()
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 6

        ToolButton {
            objectName: "backButton"
            implicitWidth: 44
            implicitHeight: 44
            onClicked: page.back()
            contentItem: HvIcon {
                name: "arrow_back"
                size: 22
                color: HvTheme.button.iconButtonColor
            }
            HvToolTip {
                visible: parent.hovered
                text: "Назад"
            }
        }
        Text {
            objectName: "title"
            Layout.fillWidth: !e2eBadge.visible
            Layout.maximumWidth: header.width - 140
            // The room's own name once it is loaded; the list's until then.
            text: page.loaded && page.holder.roomName.length > 0 ? page.holder.roomName : page.roomName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: HvTheme.text
            font: HvTheme.appBarTitle
        }
        HvBadge {
            id: e2eBadge
            objectName: "e2eBadge"
            visible: page.loaded && page.holder.isE2e
            label: "E2E"
            icon: "lock"
            color: HvTheme.accent
        }
        Item { Layout.fillWidth: e2eBadge.visible; implicitHeight: 1 }
        ToolButton {
            objectName: "endRoomButton"
            visible: page.loaded && page.holder.canEnd
            implicitWidth: 44
            implicitHeight: 44
            onClicked: endDialog.open()
            contentItem: HvIcon {
                name: "power_settings_new"
                size: 22
                color: HvTheme.error
            }
            HvToolTip {
                visible: parent.hovered
                text: "Завершить комнату"
            }
        }
    }

    // Loading.
    BusyIndicator {
        anchors.centerIn: parent
        visible: page.holder !== null && page.holder.loading && !page.holder.hasValue
        running: visible
    }

    // The room could not be loaded.
    HvError {
        objectName: "loadError"
        anchors.centerIn: parent
        width: Math.min(460, parent.width - 48)
        visible: page.holder !== null && page.holder.hasError && !page.holder.hasValue
        message: actions.loadErrorText
        showRetry: true
        onRetry: page.holder.reload()
    }

    ScrollView {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        visible: page.loaded
        contentWidth: availableWidth
        clip: true

        Column {
            id: body
            width: Math.min(900, scroller.availableWidth - 32)
            x: (scroller.availableWidth - width) / 2
            spacing: 16
            bottomPadding: 24

            HvPanel {
                objectName: "callCard"
                width: body.width

                Column {
                    width: parent.width
                    spacing: 16

                    // Status line.
                    RowLayout {
                        width: parent.width
                        spacing: 8
                        Rectangle {
                            width: 10
                            height: 10
                            radius: 5
                            color: page.connected ? HvTheme.online : HvTheme.mutedText
                        }
                        Text {
                            objectName: "callStatus"
                            Layout.fillWidth: true
                            text: page.connected ? "В голосе" : "Не подключено"
                            textFormat: Text.PlainText
                            color: page.connected ? HvTheme.online : HvTheme.mutedText
                            font: HvTheme.titleSmall
                        }
                        Text {
                            objectName: "counter"
                            text: page.loaded ? page.holder.participantCount + "/" + page.holder.maxParticipants : ""
                            textFormat: Text.PlainText
                            color: HvTheme.secondaryText
                            font: HvTheme.labelLarge
                        }
                    }

                    Text {
                        width: parent.width
                        visible: page.loaded && page.holder.topic.length > 0
                        text: page.loaded ? page.holder.topic : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HvTheme.mutedText
                        font: HvTheme.bodyMedium
                    }

                    Flow {
                        objectName: "participants"
                        width: parent.width
                        spacing: 12
                        visible: page.loaded && page.holder.participantCount > 0
                        Repeater {
                            model: page.holder ? page.holder.participants : null
                            delegate: ParticipantTile {
                                required property var model
                                name: model.name
                                avatarUrl: model.avatarUrl
                                online: model.online
                                kickable: model.kickable
                                speaking: model.speaking
                                onKick: actions.kick(model.id)
                            }
                        }
                    }
                    HvEmpty {
                        objectName: "emptyParticipants"
                        width: parent.width
                        visible: page.loaded && page.holder.participantCount === 0
                        icon: "mic"
                        title: "В комнате пока никого"
                        subtitle: "Нажмите «Войти в голос» — микрофон включится после разрешения."
                    }

                    HvError {
                        objectName: "callError"
                        width: parent.width
                        visible: page.loaded && page.holder.callError.length > 0
                        message: page.loaded ? page.holder.callError : ""
                    }

                    Column {
                        width: parent.width
                        spacing: 6
                        visible: page.loaded && page.holder.isE2e && !page.connected
                        Text {
                            text: "Общий ключ E2E"
                            textFormat: Text.PlainText
                            color: HvTheme.textField.labelColor
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textField.labelSize
                        }
                        TextField {
                            id: keyField
                            objectName: "keyField"
                            width: parent.width
                            echoMode: TextInput.Password
                            passwordCharacter: "•"
                            text: actions.keyText
                            onTextEdited: actions.keyText = text
                            onAccepted: actions.join()
                            leftPadding: HvTheme.textField.padding
                            rightPadding: HvTheme.textField.padding
                            color: HvTheme.text
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: 14
                            background: Rectangle {
                                radius: HvTheme.textField.radius
                                color: HvTheme.textField.fill
                                border.color: keyField.activeFocus ? HvTheme.textField.focusBorderColor
                                                                  : HvTheme.textField.borderColor
                                border.width: 1
                            }
                        }
                        Text {
                            width: parent.width
                            text: "Ключ хранится в защищённом хранилище этого устройства"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HvTheme.textField.hintColor
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textField.hintSize
                        }
                    }

                    // Buttons.
                    HvFilledButton {
                        objectName: "joinButton"
                        visible: !page.connected
                        text: "Войти в голос"
                        iconName: "mic"
                        busy: actions.joining || (page.loaded && page.holder.connecting)
                        onClicked: actions.join()
                    }
                    Flow {
                        width: parent.width
                        spacing: 10
                        visible: page.connected
                        VoiceButton {
                            objectName: "muteButton"
                            text: page.loaded && page.holder.muted ? "Микрофон выкл" : "Микрофон вкл"
                            iconName: page.loaded && page.holder.muted ? "mic_off" : "mic"
                            onClicked: actions.toggleMute()
                        }
                        VoiceButton {
                            objectName: "deafenButton"
                            text: page.loaded && page.holder.deafened ? "Звук выкл" : "Звук вкл"
                            iconName: page.loaded && page.holder.deafened ? "volume_off" : "volume_up"
                            onClicked: actions.toggleDeafen()
                        }
                        VoiceButton {
                            objectName: "leaveButton"
                            text: "Выйти"
                            iconName: "call_end"
                            tonal: true
                            tint: HvTheme.error
                            onClicked: actions.leave()
                        }
                    }

                    // The member's own microphone level, while it is on.
                    LevelMeter {
                        objectName: "levelMeter"
                        width: parent.width
                        visible: page.connected && !page.holder.muted
                        level: page.loaded ? page.holder.inputLevel : 0
                    }

                    // Audio devices.
                    Column {
                        width: parent.width
                        spacing: 8
                        Text {
                            width: parent.width
                            visible: actions.devicesUnavailable.length > 0
                            text: actions.devicesUnavailable
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HvTheme.errorText
                            font: HvTheme.bodySmall
                        }
                        DeviceChooser {
                            objectName: "inputChooser"
                            width: parent.width
                            visible: actions.devicesUnavailable.length === 0
                            label: "Микрофон"
                            iconName: "mic"
                            devices: actions.inputDevices
                            selected: actions.selectedInput
                            onChosen: (id) => actions.selectInput(id)
                        }
                        DeviceChooser {
                            objectName: "outputChooser"
                            width: parent.width
                            visible: actions.devicesUnavailable.length === 0
                            label: "Динамик"
                            iconName: "volume_up"
                            devices: actions.outputDevices
                            selected: actions.selectedOutput
                            onChosen: (id) => actions.selectOutput(id)
                        }
                    }
                }
            }

            HvPanel {
                width: body.width
                Row {
                    width: parent.width
                    spacing: 12
                    HvIcon {
                        name: "info"
                        size: 20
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

    Component.onDestruction: actions.keyText = ""

    HvDialog {
        id: endDialog
        objectName: "endDialog"
        title: "Завершить комнату?"
        acceptText: "Завершить"
        onAcceptRequested: {
            close()
            actions.endRoom()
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
        onTriggered: actions.loadDevices()
    }
}
