import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A secondary button: a thin outline around its label and an optional leading icon, both in
// `tint`. A `tonal` one is filled with its tint instead of outlined (leaving a call), so that
// it stands apart from the outlined ones beside it.
Button {
    id: button

    // An icon before the label (a Material Icons name), none when empty.
    property string iconName: ""
    property color tint: HvTheme.button.outlinedForeground
    // The outline when the button has no focus (a button in the error's tint has its own).
    property color outline: HvTheme.button.outlinedBorderColor
    property bool tonal: false

    Accessible.role: Accessible.Button
    Accessible.name: text
    implicitHeight: Math.max(HvTheme.button.outlinedMinHeight, contentItem.implicitHeight + 2 * 10)
    implicitWidth: Math.max(HvTheme.button.outlinedMinWidth,
                            contentItem.implicitWidth + leftPadding + rightPadding)
    topInset: 0
    bottomInset: 0
    horizontalPadding: HvTheme.spacing.xxlarge
    font.family: HvTheme.bodyFamily
    font.pixelSize: HvTheme.button.outlinedLabelSize
    font.weight: HvTheme.button.outlinedLabelWeight
    font.capitalization: Font.MixedCase

    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: labelRow.implicitHeight
        Row {
            id: labelRow
            anchors.centerIn: parent
            spacing: HvTheme.spacing.medium
            opacity: button.enabled ? 1 : 0.5
            HvIcon {
                visible: button.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: button.iconName
                size: HvTheme.iconSize.medium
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
    }
    // The outline turns light violet and thicker as the focus ring.
    background: Rectangle {
        radius: HvTheme.button.radius
        color: button.tonal ? HvTheme.withAlpha(button.tint, button.down ? 0.30 : button.hovered ? 0.24 : 0.18)
             : button.down ? HvTheme.withAlpha(HvTheme.text, 0.10)
             : button.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05) : "transparent"
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? HvTheme.lightViolet
                    : button.tonal ? "transparent" : button.outline
    }
}
