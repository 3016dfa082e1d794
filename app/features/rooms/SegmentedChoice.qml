import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A choice of exactly one of a few segments side by side. `options` is a list of
// { value, label }; `value` is the selected one.
Rectangle {
    id: choice

    property var options: []
    property int value
    signal chosen(int value)

    implicitHeight: 42
    radius: HvTheme.button.radius
    color: "transparent"
    border.color: HvTheme.line
    border.width: 1

    Row {
        anchors.fill: parent
        anchors.margins: HvTheme.spacing.tight
        spacing: HvTheme.spacing.tight

        Repeater {
            model: choice.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                readonly property var option: modelData
                // Made apart from this file's scope, a segment reaches the choice through its row.
                readonly property SegmentedChoice owner: parent ? parent.parent as SegmentedChoice : null
                readonly property bool selected: owner !== null && owner.value === option.value
                width: owner ? (owner.width - 6 - 3 * (owner.options.length - 1)) / owner.options.length : 0
                height: parent.height
                checkable: false
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.RadioButton
                Accessible.name: option.label
                onClicked: if (owner) owner.chosen(option.value)

                background: Rectangle {
                    radius: HvTheme.button.radius - 3
                    color: segment.selected ? HvTheme.withAlpha(HvTheme.primary, 0.22)
                         : segment.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05) : "transparent"
                    border.width: segment.visualFocus ? 1 : 0
                    border.color: HvTheme.lightViolet
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: HvTheme.spacing.small
                        HvIcon {
                            visible: segment.selected
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check"
                            size: HvTheme.iconSize.compact
                            color: HvTheme.lightViolet
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: segment.option.label
                            textFormat: Text.PlainText
                            color: segment.selected ? HvTheme.text : HvTheme.secondaryText
                            font.family: HvTheme.bodyFamily
                            font.weight: Font.Medium
                            font.pixelSize: HvTheme.textSize.label
                        }
                    }
                }
            }
        }
    }
}
