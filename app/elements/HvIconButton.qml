import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A round icon button with the theme's tooltip; its tooltip is also its accessible name.
ToolButton {
    id: button

    property string iconName: ""
    property string toolTip: ""
    property color iconColor: HvTheme.button.iconButtonColor
    // The icon's colour while the pointer or the keyboard is on the button.
    property color activeIconColor: iconColor
    property real iconSize: HvTheme.iconSize.xlarge

    implicitWidth: 44
    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: toolTip

    contentItem: HvIcon {
        name: button.iconName
        size: button.iconSize
        color: button.hovered || button.visualFocus ? button.activeIconColor : button.iconColor
        opacity: button.enabled ? 1 : 0.4
    }
    background: Rectangle {
        radius: width / 2
        color: button.down ? HvTheme.withAlpha(HvTheme.text, 0.12)
             : button.hovered ? HvTheme.withAlpha(HvTheme.text, 0.06) : "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: HvTheme.lightViolet
    }

    // Made only while hovered or focused from the keyboard: a list of many buttons carries no
    // tooltip objects.
    Loader {
        active: (button.hovered || button.visualFocus) && button.toolTip.length > 0
        sourceComponent: HvToolTip {
            visible: true
            text: button.toolTip
        }
    }
}
