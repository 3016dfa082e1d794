import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements

// A labelled text field of the sign-in form: filled, rounded, a leading icon, an optional
// trailing control, and the message of a failed check under it.
Column {
    id: field

    property string label
    property string hint
    property string leadingIcon
    property string errorText
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    // A control at the right end inside the field (the eye button).
    property alias trailing: trailingSlot.data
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
        leftPadding: HvTheme.textField.padding + (field.leadingIcon.length > 0 ? 20 + 10 : 0)
        rightPadding: HvTheme.textField.padding + trailingSlot.width
        topPadding: HvTheme.textField.padding
        bottomPadding: HvTheme.textField.padding
        placeholderText: field.hint
        placeholderTextColor: HvTheme.textField.hintColor
        color: HvTheme.text
        selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.45)
        font.family: HvTheme.bodyFamily
        font.pixelSize: 14
        onAccepted: field.accepted()

        background: Rectangle {
            implicitHeight: 48
            radius: HvTheme.textField.radius
            color: HvTheme.textField.fill
            border.width: input.activeFocus ? HvTheme.textField.focusBorderWidth
                                            : HvTheme.textField.borderWidth
            border.color: field.errorText.length > 0 ? HvTheme.textField.errorBorderColor
                        : input.activeFocus ? HvTheme.textField.focusBorderColor
                        : HvTheme.textField.borderColor
        }

        HvIcon {
            visible: field.leadingIcon.length > 0
            x: HvTheme.textField.padding
            anchors.verticalCenter: parent.verticalCenter
            name: field.leadingIcon
            size: 20
            color: input.activeFocus ? HvTheme.lightViolet : HvTheme.mutedText
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: parent.height
        }
    }

    Text {
        visible: field.errorText.length > 0
        width: field.width
        leftPadding: HvTheme.textField.padding
        text: field.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.error
        font.family: HvTheme.bodyFamily
        font.pixelSize: 12
    }
}
