import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme

// The primary button; while `busy` it is disabled and shows a small progress indicator in
// place of its label, so a running request cannot be started twice.
Button {
    id: button

    property bool busy: false
    // An icon before the label (a Material Icons name), none when empty.
    property string iconName: ""

    enabled: !busy
    Accessible.role: Accessible.Button
    Accessible.name: text
    implicitHeight: 42
    topInset: 0
    bottomInset: 0
    leftPadding: HvTheme.spacing.huge
    rightPadding: HvTheme.spacing.huge
    font.family: HvTheme.bodyFamily
    font.pixelSize: HvTheme.textSize.body
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase

    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight
        Row {
            id: labelRow
            anchors.centerIn: parent
            visible: !button.busy
            spacing: HvTheme.spacing.medium
            HvIcon {
                visible: button.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: HvTheme.iconSize.medium
                color: HvTheme.textOnAccent
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: HvTheme.textOnAccent
            }
        }
        BusyIndicator {
            objectName: "busyIndicator"
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            width: 22
            height: 22
            padding: HvTheme.spacing.tiny
            Material.accent: HvTheme.textOnAccent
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
