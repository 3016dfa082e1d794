import QtQuick
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Access

// The message of the access request: one line high at first, growing with its text up to
// four lines (then it scrolls), with the characters used out of the form's limit under it.
// A plain Enter starts a new line; Ctrl+Enter sends the request.
HvTextArea {
    id: field

    required property AccessActions form
    signal submitted()

    label: "Пара слов о себе"
    hint: "Откуда вы и кого знаете из участников"
    input.objectName: "messageInput"
    verticalPadding: HvTheme.textField.padding
    invalid: field.form.error.length > 0
    maximumLength: field.form.maxLength
    count: PasteLimit.Characters
    showCounter: true
    enter: HvTextArea.NewLine
    // The form keeps at most its limit; the binding then takes back what went past it.
    text: field.form.message
    onTextChanged: field.form.message = text
    onAccepted: field.submitted()
}
