import QtQuick
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// The card of a loaded room: status, topic, participants, the call's error, then the part
// for the phase of the call (joining or in it) and the audio devices.
HvPanel {
    id: card
    objectName: "callCard"

    required property VoiceController holder
    required property VoiceRoomActions actions
    readonly property bool inCall: holder.phase === VoiceController.InCall

    Column {
        width: parent.width
        spacing: HvTheme.spacing.xxlarge

        RowLayout {
            width: parent.width
            spacing: HvTheme.spacing.medium
            HvStatusDot {
                size: HvTheme.statusDot.large
                color: card.inCall ? HvTheme.online : HvTheme.mutedText
            }
            Text {
                objectName: "callStatus"
                Layout.fillWidth: true
                text: card.actions.statusText
                textFormat: Text.PlainText
                color: card.inCall ? HvTheme.online : HvTheme.mutedText
                font: HvTheme.titleSmall
            }
            Text {
                objectName: "counter"
                text: card.actions.counterText
                textFormat: Text.PlainText
                color: HvTheme.secondaryText
                font: HvTheme.labelLarge
            }
        }

        Text {
            width: parent.width
            visible: card.holder.topic.length > 0
            text: card.holder.topic
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.mutedText
            font: HvTheme.bodyMedium
        }

        Flow {
            objectName: "participants"
            width: parent.width
            spacing: HvTheme.spacing.large
            visible: card.holder.participantCount > 0
            Repeater {
                model: card.holder.participants
                delegate: ParticipantTile {
                    // The user id role: "id" cannot name a property.
                    required property var model
                    onKick: card.actions.kick(model.id)
                }
            }
        }
        HvEmpty {
            objectName: "emptyParticipants"
            width: parent.width
            visible: card.holder.participantCount === 0
            icon: "mic"
            title: "В комнате пока никого"
            subtitle: "Нажмите «Войти в голос» — микрофон включится после разрешения."
        }

        HvError {
            objectName: "callError"
            width: parent.width
            visible: card.holder.callError.length > 0
            message: card.holder.callError
        }

        VoiceJoinForm {
            width: parent.width
            visible: !card.inCall
            actions: card.actions
        }
        VoiceCallControls {
            width: parent.width
            visible: card.inCall
            holder: card.holder
            actions: card.actions
        }

        VoiceDevices {
            width: parent.width
            actions: card.actions
        }
    }
}
