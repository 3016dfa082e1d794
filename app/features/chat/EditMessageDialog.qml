import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// Editing a message: the text pre-filled (the opened text of an end-to-end message), up
// to 4 lines, at most 4000 characters with a counter. Saving blank text changes nothing.
HvDialog {
    id: dialog

    property string messageKey
    property string initialText

    signal saveRequested(string key, string text)

    objectName: "editDialog"
    title: "Изменить сообщение"
    acceptText: "Сохранить"

    onAboutToShow: {
        area.text = initialText
        area.input.cursorPosition = area.input.length
        area.input.forceActiveFocus()
    }
    onAcceptRequested: {
        const text = area.text.trim()
        close()
        if (text.length > 0)
            saveRequested(messageKey, text)
    }

    HvTextArea {
        id: area
        width: parent.width
        // The label and the counter stand off as far as the dialog's parts do.
        spacing: HvTheme.spacing.xlarge
        label: "Текст"
        input.objectName: "editField"
        // The message's text style, as its bubble shows it.
        font: HvTheme.bodyMedium
        verticalPadding: HvTheme.spacing.regular
        // The composer's limit: at most 4000 characters as the service counts them.
        maximumLength: PasteLimit.messageLimit
        count: PasteLimit.CodePoints
        showCounter: true
        enter: HvTextArea.Accepts
        onAccepted: dialog.acceptRequested()
    }
}
