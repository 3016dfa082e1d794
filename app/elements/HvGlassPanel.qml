import QtQuick
import Halvarn.Theme

// The glass panel surface: panel colour, a one-unit line border, corner radius 20.
Rectangle {
    color: HvTheme.glassPanel.color
    border.color: HvTheme.glassPanel.borderColor
    border.width: HvTheme.glassPanel.borderWidth
    radius: HvTheme.glassPanel.radius
}
