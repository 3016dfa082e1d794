import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Invite

// "Пропуск": a code or link in, what the invitation leads to, and the way into the room.
// Opened with an optional code or link and an optional key; after a redeem the room's
// screen takes its place.
Rectangle {
    id: page
    objectName: "inviteScreen"

    property string code
    property string key
    readonly property alias logic: logic

    function back() {
        if (StackView.view && StackView.view.depth > 1)
            StackView.view.pop()
    }

    color: HvTheme.background
    StackView.onActivated: forceActiveFocus()
    Component.onCompleted: logic.open(page.code, page.key)

    InviteScreenLogic {
        id: logic
        providers: Providers
        onOpenRoomRequested: (roomType, roomPublicId, roomName) =>
            HvApp.openRoom(roomType, roomPublicId, roomName, true)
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
            Accessible.name: "Назад"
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
            Layout.fillWidth: true
            text: "Пропуск"
            textFormat: Text.PlainText
            color: HvTheme.text
            font: HvTheme.appBarTitle
        }
    }

    BusyIndicator {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: logic.loading
        running: visible
    }

    ScrollView {
        id: scroller
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        visible: !logic.loading
        contentWidth: availableWidth
        clip: true

        Item {
            width: scroller.availableWidth
            implicitHeight: content.implicitHeight + 48

            Column {
                id: content
                width: Math.min(560, parent.width - 32)
                x: (parent.width - width) / 2
                y: 16

                InviteEntryForm {
                    objectName: "entryForm"
                    width: parent.width
                    visible: !logic.hasPreview
                    logic: logic
                }
                InviteCard {
                    objectName: "inviteCard"
                    width: parent.width
                    visible: logic.hasPreview
                    logic: logic
                }
            }
        }
    }
}
