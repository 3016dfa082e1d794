import QtQuick
import Halvarn.Theme
import Halvarn.Rooms

// One text room: name with its badges, the last message's preview, the member count with
// the member's role, and the unread pill (violet border while something is unread).
TileCard {
    id: tile

    property string roomName
    property bool e2e: false
    property int onlineCount: 0
    property int membersCount: 0
    property var role
    property int unreadCount: 0
    property bool hasLastMessage: false
    property bool lastMessageIsE2e: false
    property string lastMessageBody

    iconName: "forum"
    pillText: RoomText.unreadLabel(unreadCount)
    borderColor: unreadCount >= 1 ? HvTheme.withAlpha(HvTheme.primary, 0.40) : HvTheme.line
    Accessible.name: roomName

    TitleLine {
        width: parent.width
        text: tile.roomName
        e2e: tile.e2e
        onlineCount: tile.onlineCount
    }
    Text {
        width: parent.width
        text: RoomText.preview(tile.hasLastMessage, tile.lastMessageIsE2e, tile.lastMessageBody)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: HvTheme.secondaryText
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.label
    }
    Text {
        width: parent.width
        text: RoomText.memberLine(tile.membersCount, tile.role)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: HvTheme.mutedText
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.caption
    }
}
