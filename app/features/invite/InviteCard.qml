import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Invite

// The invitation: what it leads to, its facts, whether it can be used, and the way in.
Rectangle {
    id: card

    property InviteScreenActions logic

    implicitHeight: body.implicitHeight + 2 * 22
    radius: HvTheme.card.radius
    color: HvTheme.card.color
    border.width: HvTheme.card.borderWidth
    border.color: HvTheme.card.borderColor

    Column {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: HvTheme.spacing.card
        spacing: HvTheme.spacing.xlarge

        HvBadge {
            objectName: "topBadge"
            label: card.logic ? card.logic.badge : ""
            color: HvTheme.accent
        }
        Text {
            objectName: "roomName"
            width: parent.width
            text: card.logic ? card.logic.roomName : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.text
            font: HvTheme.headlineMedium
        }
        Text {
            objectName: "roomTopic"
            width: parent.width
            visible: text.length > 0
            text: card.logic ? card.logic.roomTopic : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.secondaryText
            font: HvTheme.bodyMedium
        }
        Flow {
            objectName: "chips"
            width: parent.width
            spacing: HvTheme.spacing.medium
            Repeater {
                model: card.logic ? card.logic.chips : []
                InviteChip {
                    required text
                    required tone
                }
            }
        }
        Text {
            objectName: "missingKey"
            width: parent.width
            visible: text.length > 0
            text: card.logic ? card.logic.missingKeyText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.mutedText
            font: HvTheme.bodySmall
        }
        // Another key is stored for the room: it stays unless the member agrees.
        Rectangle {
            objectName: "replaceKey"
            width: parent.width
            visible: card.logic !== null && card.logic.askReplaceKey
            implicitHeight: replaceColumn.implicitHeight + 2 * 12
            radius: HvTheme.radius.medium
            color: HvTheme.withAlpha(HvTheme.accent, 0.08)
            border.width: 1
            border.color: HvTheme.withAlpha(HvTheme.accent, 0.32)
            Column {
                id: replaceColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: HvTheme.spacing.large
                spacing: HvTheme.spacing.xsmall
                Text {
                    width: parent.width
                    text: card.logic ? card.logic.replaceKeyText : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HvTheme.text
                    font: HvTheme.bodySmall
                }
                Row {
                    spacing: HvTheme.spacing.xsmall
                    HvTextButton {
                        objectName: "replaceKeyButton"
                        text: "Заменить"
                        onClicked: card.logic.replaceKey()
                    }
                    HvTextButton {
                        objectName: "keepKeyButton"
                        text: "Оставить"
                        onClicked: card.logic.keepKey()
                    }
                }
            }
        }
        Text {
            objectName: "statusLine"
            width: parent.width
            text: card.logic ? card.logic.statusText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: !card.logic ? HvTheme.mutedText
                 : card.logic.statusTone === "green" ? HvTheme.online
                 : card.logic.statusTone === "red" ? HvTheme.error
                 : HvTheme.mutedText
            font: HvTheme.bodyMedium
        }
        HvError {
            objectName: "cardError"
            width: parent.width
            visible: card.logic !== null && card.logic.error.length > 0
            message: card.logic ? card.logic.error : ""
        }
        HvFilledButton {
            objectName: "acceptButton"
            width: parent.width
            text: card.logic ? card.logic.buttonText : ""
            Accessible.name: text
            busy: card.logic !== null && card.logic.redeeming
            enabled: card.logic !== null && card.logic.buttonEnabled
            onClicked: card.logic.accept()
        }
    }
}
