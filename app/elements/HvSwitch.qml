import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// An on/off switch: a primary track with a white knob when on, a dark outlined track with a
// muted knob when off. Drawn from plain shapes so it looks the same on every scene graph
// backend.
Switch {
    id: control

    padding: 0
    spacing: 0
    implicitWidth: 44
    implicitHeight: 26
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    indicator: Rectangle {
        implicitWidth: 44
        implicitHeight: 26
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        opacity: control.enabled ? 1 : 0.55
        color: control.checked ? HvTheme.primary : HvTheme.inputFill
        border.width: control.checked ? 0 : 1.5
        border.color: control.visualFocus ? HvTheme.lightViolet : HvTheme.mutedText

        Rectangle {
            width: control.checked ? 18 : 14
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 4 : 6
            color: control.checked ? HvTheme.textOnAccent : HvTheme.mutedText
            Behavior on x {
                NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }
    contentItem: Item {}
}
