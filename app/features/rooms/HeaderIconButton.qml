import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A round icon button of a screen header, with its tooltip on hover and keyboard focus.
ToolButton {
    id: button

    property string iconName
    property string toolTipText

    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    Accessible.name: toolTipText

    contentItem: HvIcon {
        name: button.iconName
        size: HvTheme.iconSize.xlarge
        color: button.hovered || button.visualFocus ? HvTheme.lightViolet
                                                   : HvTheme.button.iconButtonColor
    }
    background: Rectangle {
        radius: width / 2
        color: button.down ? HvTheme.withAlpha(HvTheme.lightViolet, 0.18)
             : button.hovered ? HvTheme.withAlpha(HvTheme.lightViolet, 0.08) : "transparent"
        border.width: button.visualFocus ? 1 : 0
        border.color: HvTheme.lightViolet
    }

    ToolTip {
        visible: (button.hovered || button.visualFocus) && button.toolTipText.length > 0
        delay: 500
        text: button.toolTipText
        contentItem: Text {
            text: button.toolTipText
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
}
