import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// The optional topic: two lines high (it scrolls beyond), at most `maximumLength` UTF-16
// units. Enter submits the dialog; Shift+Enter starts a new line.
HvTextArea {
    label: "Тема (необязательно)"
    input.objectName: "topicInput"
    maximumLength: 500
    minimumLines: 2
    maximumLines: 2
    verticalPadding: HvTheme.textField.areaVerticalPadding
    enter: HvTextArea.Accepts
}
