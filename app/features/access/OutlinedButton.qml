import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// An outlined button with a leading icon.
Button {
    id: button

    property string iconName

    implicitHeight: Math.max(HvTheme.button.outlinedMinHeight, contentItem.implicitHeight + 2 * 10)
    implicitWidth: Math.max(HvTheme.button.outlinedMinWidth, contentItem.implicitWidth + 2 * 16)
    topInset: 0
    bottomInset: 0
    leftPadding: 16
    rightPadding: 16
    font.family: HvTheme.bodyFamily
    font.pixelSize: HvTheme.button.outlinedLabelSize
    font.weight: HvTheme.button.outlinedLabelWeight
    font.capitalization: Font.MixedCase

    contentItem: Row {
        spacing: 8
        HvIcon {
            visible: button.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            size: 18
            color: HvTheme.button.outlinedForeground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: HvTheme.button.outlinedForeground
        }
    }
    background: Rectangle {
        radius: HvTheme.button.radius
        color: button.down ? HvTheme.withAlpha(HvTheme.text, 0.10)
             : button.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05) : "transparent"
        border.color: button.visualFocus ? HvTheme.lightViolet : HvTheme.button.outlinedBorderColor
        border.width: 1
    }
}
