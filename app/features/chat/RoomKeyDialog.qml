import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// The room key of an end-to-end room: enter it, create one, or change it. The generated
// passphrase shows as selectable text so that it can be handed to the other members.
HvDialog {
    id: dialog

    // Whether a key was saved when the dialog opened; it does not follow later changes.
    property bool saved: false
    property string generated: ""
    property bool confirmingChange: false
    // Whether the room holds end-to-end messages already: a new key would not open them, so
    // "Создать ключ" asks first.
    property bool roomHasMessages: false
    property bool confirmingCreate: false

    signal saveRequested(string text)
    signal createRequested()
    signal forgetRequested()

    objectName: "keyDialog"
    title: "Ключ E2E"
    acceptText: confirmingChange ? "" : "Сохранить"

    onAboutToShow: {
        field.text = ""
        generated = ""
        confirmingChange = false
        confirmingCreate = false
        field.input.forceActiveFocus()
    }
    onAcceptRequested: {
        if (confirmingChange)
            return
        const text = field.text.trim()
        if (text.length === 0)
            close()
        else
            saveRequested(text)
    }

    extraActions: [
        HvTextButton {
            objectName: "createKeyButton"
            visible: !dialog.saved
            text: dialog.confirmingCreate ? "Всё равно создать" : "Создать ключ"
            onClicked: {
                if (dialog.roomHasMessages && !dialog.confirmingCreate) {
                    dialog.confirmingCreate = true
                    return
                }
                dialog.confirmingCreate = false
                dialog.createRequested()
            }
        },
        HvTextButton {
            objectName: "changeKeyButton"
            visible: dialog.saved && !dialog.confirmingChange
            text: "Сменить ключ"
            onClicked: dialog.confirmingChange = true
        },
        HvFilledButton {
            objectName: "confirmChangeButton"
            visible: dialog.confirmingChange
            text: "Забыть ключ"
            onClicked: dialog.forgetRequested()
        }
    ]

    Text {
        width: parent.width
        text: "Ключ хранится в защищённом хранилище ОС и не отправляется на сервер. На другом устройстве введите его заново."
        wrapMode: Text.Wrap
        color: HvTheme.secondaryText
        font: HvTheme.bodySmall
    }
    Text {
        objectName: "savedText"
        visible: dialog.saved
        width: parent.width
        text: "Ключ уже сохранён. Можно сменить его — старые сообщения перестанут читаться."
        wrapMode: Text.Wrap
        color: HvTheme.online
        font: HvTheme.bodySmall
    }
    Text {
        objectName: "confirmChangeText"
        visible: dialog.confirmingChange
        width: parent.width
        text: "Сменить ключ? Сохранённый ключ будет забыт на этом устройстве."
        wrapMode: Text.Wrap
        color: HvTheme.errorText
        font: HvTheme.bodySmall
    }
    Text {
        objectName: "confirmCreateText"
        visible: dialog.confirmingCreate
        width: parent.width
        text: "В комнате уже есть зашифрованные сообщения. С новым ключом они не откроются — лучше попросите ключ у участников."
        wrapMode: Text.Wrap
        color: HvTheme.errorText
        font: HvTheme.bodySmall
    }
    // As far below the explanations as they are from each other.
    HvTextField {
        id: field
        objectName: "keyField"
        width: parent.width
        spacing: HvTheme.spacing.xlarge
        label: "Ключ комнаты"
        fieldHeight: 46
        echoMode: TextInput.Password
        passwordCharacter: "•"
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onAccepted: dialog.acceptRequested()
    }
    Text {
        visible: dialog.generated.length > 0
        text: "Новый ключ:"
        color: HvTheme.secondaryText
        font: HvTheme.bodySmall
    }
    TextEdit {
        objectName: "generatedKey"
        visible: dialog.generated.length > 0
        width: parent.width
        text: dialog.generated
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        wrapMode: TextEdit.WrapAnywhere
        textFormat: TextEdit.PlainText
        color: HvTheme.accent
        selectionColor: HvTheme.withAlpha(HvTheme.accent, 0.4)
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.emphasis
        font.weight: Font.DemiBold
        Accessible.name: "Новый ключ"
    }
}
