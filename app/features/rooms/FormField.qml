import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// A labelled single-line field of the room dialogs; with `maximumLength` it counts the
// characters under the field.
Column {
    id: field

    property string label
    property string hint
    property alias text: input.text
    property alias maximumLength: input.maximumLength
    property bool showCounter: false
    // Takes the keyboard as soon as the dialog around it opens.
    property alias focusOnOpen: input.focus
    readonly property alias input: input
    signal accepted()

    spacing: 6

    Text {
        text: field.label
        textFormat: Text.PlainText
        color: HvTheme.textField.labelColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.labelSize
    }
    TextField {
        id: input
        width: field.width
        leftPadding: HvTheme.textField.padding
        rightPadding: HvTheme.textField.padding
        topPadding: 12
        bottomPadding: 12
        placeholderText: field.hint
        placeholderTextColor: HvTheme.textField.hintColor
        color: HvTheme.text
        selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.45)
        font.family: HvTheme.bodyFamily
        font.pixelSize: 14
        // Taken here so that the dialog around does not see the same key again.
        Keys.onReturnPressed: field.accepted()
        Keys.onEnterPressed: field.accepted()
        background: FieldBackground {
            focused: input.activeFocus
        }
    }
    Text {
        visible: field.showCounter
        width: field.width
        horizontalAlignment: Text.AlignRight
        text: input.length + "/" + input.maximumLength
        textFormat: Text.PlainText
        color: HvTheme.textField.hintColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: 11
    }
}
