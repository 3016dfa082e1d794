import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// The call's buttons: outlined (microphone, sound) or tonal (leave), each with a leading icon.
Button {
    id: button

    property string iconName
    property bool tonal: false
    property color tint: HvTheme.button.outlinedForeground

    implicitHeight: Math.max(HvTheme.button.outlinedMinHeight, contentItem.implicitHeight + 2 * 10)
    implicitWidth: Math.max(HvTheme.button.outlinedMinWidth, contentItem.implicitWidth + 2 * 18)
    topInset: 0
    bottomInset: 0
    leftPadding: 18
    rightPadding: 18
    font.family: HvTheme.bodyFamily
    font.pixelSize: HvTheme.button.outlinedLabelSize
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase

    contentItem: Row {
        spacing: 8
        HvIcon {
            visible: button.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: button.iconName
            size: 18
            color: button.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: button.tint
        }
    }
    background: Rectangle {
        radius: HvTheme.button.radius
        color: button.tonal ? HvTheme.withAlpha(button.tint, button.down ? 0.30 : button.hovered ? 0.24 : 0.18)
             : button.down ? HvTheme.withAlpha(HvTheme.text, 0.10)
             : button.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05) : "transparent"
        border.color: button.visualFocus ? HvTheme.lightViolet
                    : button.tonal ? "transparent" : HvTheme.button.outlinedBorderColor
        border.width: 1
    }
}
