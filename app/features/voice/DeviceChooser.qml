import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// One audio device choice: a label and the list of devices, the system's default first.
RowLayout {
    id: chooser

    property string label
    property string iconName
    property var devices: []
    property string selected
    signal chosen(string id)

    spacing: HvTheme.spacing.regular

    HvIcon {
        name: chooser.iconName
        size: HvTheme.iconSize.large
        color: HvTheme.secondaryText
    }
    Text {
        Layout.preferredWidth: 92
        text: chooser.label
        textFormat: Text.PlainText
        color: HvTheme.secondaryText
        font: HvTheme.bodyMedium
    }
    ComboBox {
        id: box
        Layout.fillWidth: true
        textRole: "name"
        valueRole: "id"
        model: [{ id: "", name: "Системное по умолчанию" }].concat(chooser.devices)
        currentIndex: Math.max(0, indexOfValue(chooser.selected))
        onActivated: (index) => chooser.chosen(valueAt(index))
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.label
    }
}
