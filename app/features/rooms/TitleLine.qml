import QtQuick
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Rooms

// The first line of a room tile: the name, cut with an ellipsis so that the badges after it
// always fit, then the "E2E" badge and the online badge when they apply.
Item {
    id: line

    property string text
    property bool e2e: false
    property int onlineCount: 0

    implicitHeight: Math.max(title.implicitHeight, badges.implicitHeight)

    Text {
        id: title
        width: Math.min(implicitWidth, line.width - (badges.width > 0 ? badges.width + 8 : 0))
        anchors.verticalCenter: parent.verticalCenter
        text: line.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: HvTheme.text
        font.family: HvTheme.bodyFamily
        font.weight: Font.DemiBold
        font.pixelSize: HvTheme.textSize.emphasis
    }
    Row {
        id: badges
        anchors.left: title.right
        anchors.leftMargin: HvTheme.spacing.medium
        anchors.verticalCenter: parent.verticalCenter
        spacing: HvTheme.spacing.small
        HvBadge {
            visible: line.e2e
            label: "E2E"
            icon: "lock"
            color: HvTheme.accent
        }
        HvBadge {
            visible: line.onlineCount > 0
            label: RoomText.onlineLabel(line.onlineCount)
            icon: "fiber_manual_record"
            color: HvTheme.online
        }
    }
}
