import QtQuick
import Halvarn.Theme
import Halvarn.Voice

// The member's microphone and speaker, or why they cannot be listed.
Column {
    id: panel

    required property VoiceRoomActions actions

    spacing: HvTheme.spacing.medium

    Text {
        width: parent.width
        visible: panel.actions.devicesUnavailable.length > 0
        text: panel.actions.devicesUnavailable
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.errorText
        font: HvTheme.bodySmall
    }
    DeviceChooser {
        objectName: "inputChooser"
        width: parent.width
        visible: panel.actions.devicesUnavailable.length === 0
        label: "Микрофон"
        iconName: "mic"
        devices: panel.actions.inputDevices
        selected: panel.actions.selectedInput
        onChosen: (id) => panel.actions.selectInput(id)
    }
    DeviceChooser {
        objectName: "outputChooser"
        width: parent.width
        visible: panel.actions.devicesUnavailable.length === 0
        label: "Динамик"
        iconName: "volume_up"
        devices: panel.actions.outputDevices
        selected: panel.actions.selectedOutput
        onChosen: (id) => panel.actions.selectOutput(id)
    }
}
