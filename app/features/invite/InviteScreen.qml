import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Invite

// "Пропуск": a code or link in, what the invitation leads to, and the way into the room.
// Opened with an optional code or link and an optional key; after a redeem the room's
// screen takes its place.
HvPage {
    id: page
    objectName: "inviteScreen"

    property string code
    property string key
    readonly property alias logic: logic

    title: "Пропуск"
    StackView.onActivated: forceActiveFocus()
    Component.onCompleted: logic.open(page.code, page.key)

    InviteScreenActions {
        id: logic
        providers: Providers
        onOpenRoomRequested: (roomType, roomPublicId, roomName) =>
            HvApp.openRoom(roomType, roomPublicId, roomName, true)
    }

    BusyIndicator {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        visible: logic.loading
        running: visible
    }

    ScrollView {
        id: scroller
        anchors.top: page.appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: HvTheme.spacing.medium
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
