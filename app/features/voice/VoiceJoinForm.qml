import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// Before the call: the shared key of an end-to-end room and "Войти в голос".
Column {
    id: form

    required property VoiceRoomActions actions

    spacing: HvTheme.spacing.xxlarge

    Column {
        width: parent.width
        spacing: HvTheme.spacing.small
        visible: form.actions.showKeyField
        HvTextField {
            objectName: "keyField"
            width: parent.width
            label: "Общий ключ E2E"
            echoMode: TextInput.Password
            passwordCharacter: "•"
            text: form.actions.keyText
            onTextEdited: form.actions.keyText = text
            onAccepted: form.actions.join()
        }
        Text {
            width: parent.width
            text: "Ключ хранится в защищённом хранилище этого устройства"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.textField.hintColor
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textField.hintSize
        }
    }

    HvFilledButton {
        objectName: "joinButton"
        text: "Войти в голос"
        iconName: "mic"
        busy: !form.actions.canJoin
        onClicked: form.actions.join()
    }
}
