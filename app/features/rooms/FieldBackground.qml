import QtQuick
import Halvarn.Theme

// The filled, rounded surface of a text field; the primary border while focused.
Rectangle {
    property bool focused: false

    implicitHeight: 44
    radius: HvTheme.textField.radius
    color: HvTheme.textField.fill
    border.width: focused ? HvTheme.textField.focusBorderWidth : HvTheme.textField.borderWidth
    border.color: focused ? HvTheme.textField.focusBorderColor : HvTheme.textField.borderColor
}
