import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme

// The full-width primary button; while `busy` it is disabled and shows a small white
// progress indicator instead of its label.
Button {
    id: button

    property bool busy: false

    enabled: !busy
    implicitHeight: 50
    topInset: 0
    bottomInset: 0
    font.family: HvTheme.bodyFamily
    font.pixelSize: 14
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Text {
            id: label
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: "#FFFFFF"
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            width: 22
            height: 22
            padding: 2
            Material.accent: "#FFFFFF"
        }
    }
    background: Rectangle {
        radius: HvTheme.button.radius
        color: button.busy ? HvTheme.withAlpha(HvTheme.button.filledBackground, 0.55)
             : !button.enabled ? HvTheme.withAlpha(HvTheme.button.filledBackground, 0.35)
             : button.down ? Qt.darker(HvTheme.button.filledBackground, 1.15)
             : button.hovered ? Qt.lighter(HvTheme.button.filledBackground, 1.08)
             : HvTheme.button.filledBackground
        border.width: button.visualFocus ? 2 : 0
        border.color: HvTheme.lightViolet
    }
}
