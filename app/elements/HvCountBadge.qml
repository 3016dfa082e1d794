import QtQuick
import Halvarn.Theme

// The unread-count dot on a navigation icon: the count below 100, "99+" from 100 on, and
// nothing at all for 0 or less.
Rectangle {
    id: badge

    property int count: 0
    readonly property string text: count >= 100 ? "99+" : String(count)

    visible: count >= 1
    implicitWidth: Math.max(implicitHeight, label.implicitWidth + 8)
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: HvTheme.accent
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        textFormat: Text.PlainText
        color: HvTheme.textOnAccent
        font.family: HvTheme.bodyFamily
        font.weight: Font.Bold
        font.pixelSize: HvTheme.textSize.micro
    }
}
