import QtQuick
import Halvarn.Theme
import Halvarn.Rooms

// One voice room: name with the "E2E" badge, the line of participants, online and limit,
// and a chevron. Its border is always the faint outline.
TileCard {
    id: tile

    property string roomName
    property bool e2e: false
    property int participantsCount: 0
    property int onlineCount: 0
    property int maxParticipants: 0

    iconName: "mic"
    Accessible.name: roomName

    TitleLine {
        width: parent.width
        text: tile.roomName
        e2e: tile.e2e
    }
    Text {
        width: parent.width
        text: RoomText.voiceLine(tile.participantsCount, tile.onlineCount, tile.maxParticipants)
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: HvTheme.secondaryText
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.label
    }
}
