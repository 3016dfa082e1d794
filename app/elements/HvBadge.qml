import QtQuick
import Halvarn.Theme

// A small pill label in one colour, with an optional icon before the label.
Item {
    id: badge

    property string label
    property color color: HvTheme.accent
    property string icon

    implicitWidth: content.implicitWidth + 2 * 7
    implicitHeight: content.implicitHeight + 2 * 3
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: HvTheme.withAlpha(badge.color, 0.10)
        border.color: HvTheme.withAlpha(badge.color, 0.32)
        border.width: 1
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: HvTheme.spacing.tight

        HvIcon {
            visible: badge.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: badge.icon
            size: HvTheme.iconSize.badge
            color: badge.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: badge.label
            textFormat: Text.PlainText
            color: badge.color
            font.family: HvTheme.bodyFamily
            font.weight: Font.DemiBold
            font.pixelSize: HvTheme.textSize.tiny
            font.letterSpacing: 0.5
        }
    }
}
