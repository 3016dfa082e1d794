import QtQuick
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// In the call: the microphone and sound switches, leaving, and the member's own level.
Column {
    id: controls

    required property VoiceController holder
    required property VoiceRoomActions actions

    spacing: HvTheme.spacing.xxlarge

    Flow {
        width: parent.width
        spacing: HvTheme.spacing.regular
        HvOutlinedButton {
            objectName: "muteButton"
            horizontalPadding: HvTheme.spacing.huge
            text: controls.actions.muteText
            iconName: controls.holder.muted ? "mic_off" : "mic"
            onClicked: controls.actions.toggleMute()
        }
        HvOutlinedButton {
            objectName: "deafenButton"
            horizontalPadding: HvTheme.spacing.huge
            text: controls.actions.deafenText
            iconName: controls.holder.deafened ? "volume_off" : "volume_up"
            onClicked: controls.actions.toggleDeafen()
        }
        HvOutlinedButton {
            objectName: "leaveButton"
            horizontalPadding: HvTheme.spacing.huge
            text: "Выйти"
            iconName: "call_end"
            tonal: true
            tint: HvTheme.error
            onClicked: controls.actions.leave()
        }
    }

    // The member's own microphone level, while it is on.
    LevelMeter {
        objectName: "levelMeter"
        width: parent.width
        visible: !controls.holder.muted
        holder: controls.holder
        level: controls.holder.inputLevel
    }
}
