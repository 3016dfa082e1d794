import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A choice of exactly one of a few segments side by side. `options` is a list of
// { value, label }; `value` is the selected one.
Rectangle {
    id: choice

    property var options: []
    property string value
    signal chosen(string value)

    implicitHeight: 42
    radius: HvTheme.button.radius
    color: "transparent"
    border.color: HvTheme.line
    border.width: 1

    Row {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3

        Repeater {
            model: choice.options
            delegate: AbstractButton {
                id: segment
                required property int index
                // An array has no roles to require: its entry is looked up by index.
                readonly property var option: choice.options[index]
                readonly property bool selected: choice.value === option.value
                width: (choice.width - 6 - 3 * (choice.options.length - 1)) / choice.options.length
                height: parent.height
                checkable: false
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.RadioButton
                Accessible.name: option.label
                onClicked: choice.chosen(option.value)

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
                        spacing: 6
                        HvIcon {
                            visible: segment.selected
                            anchors.verticalCenter: parent.verticalCenter
                            name: "check"
                            size: 16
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
