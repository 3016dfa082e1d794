import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// The theme's tooltip: raised colour, line border, radius 8, text 11.
ToolTip {
    id: tip

    delay: 500
    padding: HvTheme.spacing.small
    leftPadding: HvTheme.spacing.medium
    rightPadding: HvTheme.spacing.medium
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        color: HvTheme.toolTip.textColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.toolTip.textSize
    }
    background: Rectangle {
        color: HvTheme.toolTip.color
        radius: HvTheme.toolTip.radius
        border.color: HvTheme.toolTip.borderColor
        border.width: HvTheme.toolTip.borderWidth
    }
}
