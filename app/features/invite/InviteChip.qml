import QtQuick
import Halvarn.Theme

// One fact of the invitation card: a rounded label, plain, pink or green.
Rectangle {
    id: chip

    property string text
    property string tone: "plain"
    readonly property color toneColor: tone === "pink" ? HvTheme.accent
                                      : tone === "green" ? HvTheme.online
                                      : HvTheme.secondaryText

    implicitWidth: label.implicitWidth + 2 * 10
    implicitHeight: label.implicitHeight + 2 * 5
    radius: height / 2
    color: tone === "plain" ? HvTheme.raised : HvTheme.withAlpha(toneColor, 0.10)
    border.width: 1
    border.color: tone === "plain" ? HvTheme.line : HvTheme.withAlpha(toneColor, 0.35)

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        textFormat: Text.PlainText
        color: chip.toneColor
        font: HvTheme.labelMedium
    }
}
