import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Rooms

// The member's text rooms: the header with the invitation and create buttons, the list of
// rooms (pull to refresh), the create and invitation dialogs.
Item {
    id: screen


    function refresh() {
        page.refresh()
    }
    function createRoom() {
        (createDialog.createObject(screen) as CreateRoomDialog).open()
    }
    function openInviteDialog() {
        (inviteDialog.createObject(screen) as InviteCodeDialog).open()
    }

    RoomListPage {
        id: page
        anchors.fill: parent
        holder: Providers.rooms
        caption: "КЛУБ · ТЕКСТ"
        title: "Свои комнаты"
        subtitle: Providers.auth.displayName + " · только закрытые комнаты"
        emptyTitle: "Комнат пока нет"
        emptyText: "Создайте первую комнату и пригласите людей одноразовой ссылкой. Или откройте чужую ссылку-приглашение."
        emptyIcon: "forum"
        onCreateRequested: screen.createRoom()
        onTileClicked: (publicId, name) => HvApp.openChat(publicId, name)

        headerActions: Row {
            spacing: HvTheme.spacing.xsmall
            HvIconButton {
                objectName: "inviteButton"
                iconName: "qr_code"
                activeIconColor: HvTheme.lightViolet
                toolTip: "Приглашение"
                onClicked: screen.openInviteDialog()
            }
            HvIconButton {
                objectName: "createButton"
                iconName: "add_comment"
                activeIconColor: HvTheme.lightViolet
                toolTip: "Создать комнату"
                onClicked: screen.createRoom()
            }
        }

        delegate: RoomTile {
            required property string publicId
            required property string name
            required property bool isE2e
            required property var lastMessage
            required onlineCount
            required membersCount
            required role
            required unreadCount
            required hasLastMessage
            required lastMessageIsE2e
            // Made apart from this file's scope, the tile reaches the page through its list.
            x: (ListView.view.parent as RoomListPage).columnX
            width: (ListView.view.parent as RoomListPage).columnWidth
            roomName: name
            e2e: isE2e
            lastMessageBody: lastMessage ?? ""
            onClicked: (ListView.view.parent as RoomListPage).tileClicked(publicId, name)
        }
    }

    Component {
        id: createDialog
        CreateRoomDialog {
            controller: Providers.rooms
            onRoomCreated: (roomPublicId, roomName) => HvApp.openChat(roomPublicId, roomName)
            onClosed: destroy()
        }
    }
    Component {
        id: inviteDialog
        InviteCodeDialog {
            onCodeEntered: (codeOrLink) => HvApp.openInvite(codeOrLink, "")
            onClosed: destroy()
        }
    }
}
