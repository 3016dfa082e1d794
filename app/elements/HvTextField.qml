import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// The one single-line text field: a label over the filled, rounded field (an optional
// leading icon, an optional control at its right end), and under it the message of a failed
// check and, with `showCounter`, the characters used of the limit. Enter emits accepted()
// and goes no further. A limit holds for typing and pasting alike and never splits a
// character.
Column {
    id: field

    property string label
    property string hint
    property string leadingIcon
    // Whether the leading icon lights up while the field has the keyboard.
    property bool leadingIconFollowsFocus: true
    property string errorText
    // At most this many UTF-16 code units (the field's `length`); 0 for no limit.
    property int maximumLength: 0
    property bool showCounter: false
    // The height of the field itself, without the label and the lines under it.
    property real fieldHeight: HvTheme.textField.height
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias passwordCharacter: input.passwordCharacter
    property alias inputMethodHints: input.inputMethodHints
    // Takes the keyboard as soon as the focus scope around it (a dialog) does.
    property alias focusOnOpen: input.focus
    // A control at the right end inside the field (the eye button of a password).
    property alias trailing: trailingSlot.data
    readonly property alias input: input
    readonly property bool invalid: errorText.length > 0

    signal accepted()
    // The member changed the text; a binding or a script setting it does not count.
    signal textEdited()

    spacing: HvTheme.spacing.small

    Text {
        visible: field.label.length > 0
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
                     + (field.leadingIcon.length > 0 ? HvTheme.textField.iconSize + HvTheme.textField.iconGap : 0)
        rightPadding: HvTheme.textField.padding + trailingSlot.width
        topPadding: HvTheme.textField.verticalPadding
        bottomPadding: HvTheme.textField.verticalPadding
        placeholderText: field.hint
        placeholderTextColor: HvTheme.textField.hintColor
        color: HvTheme.textField.textColor
        selectionColor: HvTheme.textField.selectionColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.textSize
        Accessible.role: Accessible.EditableText
        Accessible.name: field.label.length > 0 ? field.label : field.hint
        Accessible.description: field.errorText
        Accessible.passwordEdit: echoMode !== TextInput.Normal

        onTextEdited: field.textEdited()
        // What was just typed past the limit goes, not the text after the cursor.
        onTextChanged: if (field.maximumLength > 0) PasteLimit.keepWithin(input, field.maximumLength)
        // A paste comes in cut to what fits beside the text already there.
        Keys.onPressed: (event) => {
            if (field.maximumLength > 0 && event.matches(StandardKey.Paste)) {
                PasteLimit.pasteInto(input, field.maximumLength, PasteLimit.CodeUnits)
                event.accepted = true
            }
        }
        // Taken here, so that a dialog around the field does not act on the same key again.
        Keys.onReturnPressed: field.accepted()
        Keys.onEnterPressed: field.accepted()

        // The primary border is the focus ring.
        background: Rectangle {
            implicitHeight: field.fieldHeight
            radius: HvTheme.textField.radius
            color: HvTheme.textField.fill
            border.width: input.activeFocus ? HvTheme.textField.focusBorderWidth
                                            : HvTheme.textField.borderWidth
            border.color: field.invalid ? HvTheme.textField.errorBorderColor
                        : input.activeFocus ? HvTheme.textField.focusBorderColor
                        : HvTheme.textField.borderColor
        }

        HvIcon {
            visible: field.leadingIcon.length > 0
            x: HvTheme.textField.padding
            anchors.verticalCenter: parent.verticalCenter
            name: field.leadingIcon
            size: HvTheme.textField.iconSize
            color: field.leadingIconFollowsFocus && input.activeFocus ? HvTheme.lightViolet
                                                                      : HvTheme.mutedText
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: HvTheme.spacing.xsmall
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: parent.height
        }
    }

    Text {
        objectName: "errorLine"
        visible: field.invalid
        width: field.width
        leftPadding: HvTheme.textField.padding
        text: field.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.textField.errorColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.errorSize
    }
    Text {
        objectName: "counter"
        visible: field.showCounter && field.maximumLength > 0
        width: field.width
        horizontalAlignment: Text.AlignRight
        text: input.length + "/" + field.maximumLength
        textFormat: Text.PlainText
        color: HvTheme.textField.counterColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.counterSize
    }
}
