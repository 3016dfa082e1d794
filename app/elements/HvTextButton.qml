import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme

// A flat text button in light violet.
Button {
    id: button

    flat: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    implicitHeight: 42
    topInset: 0
    bottomInset: 0
    leftPadding: HvTheme.spacing.xlarge
    rightPadding: HvTheme.spacing.xlarge
    font.family: HvTheme.bodyFamily
    font.pixelSize: HvTheme.textSize.body
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Material.foreground: HvTheme.button.textButtonColor

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: HvTheme.button.textButtonColor
        opacity: button.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: HvTheme.button.radius
        color: button.down ? HvTheme.withAlpha(HvTheme.lightViolet, 0.16)
             : button.hovered ? HvTheme.withAlpha(HvTheme.lightViolet, 0.08) : "transparent"
        border.width: button.visualFocus ? 1 : 0
        border.color: HvTheme.lightViolet
    }
}
