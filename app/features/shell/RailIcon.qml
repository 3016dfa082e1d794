import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// The icon of one destination, with the unread badge when its count is 1 or more.
Item {
    id: railIcon

    property string icon
    property int count: 0
    property color color: HvTheme.mutedText

    implicitWidth: 21
    implicitHeight: 21

    HvIcon {
        anchors.centerIn: parent
        name: railIcon.icon
        size: 21
        color: railIcon.color
    }
    HvCountBadge {
        objectName: "countBadge"
        count: railIcon.count
        x: parent.width - width / 2 - 2
        y: -height / 2 + 2
    }
}
