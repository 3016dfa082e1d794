import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// The optional topic: up to two visible lines (it scrolls beyond), at most `maximumLength`
// characters. Enter submits the dialog; Shift+Enter starts a new line.
Column {
    id: field

    property string label: "Тема (необязательно)"
    property alias text: area.text
    property int maximumLength: 500
    signal accepted()

    spacing: 6

    Text {
        text: field.label
        textFormat: Text.PlainText
        color: HvTheme.textField.labelColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.labelSize
    }
    ScrollView {
        id: scroller
        width: field.width
        height: 2 * fontMetrics.lineSpacing + area.topPadding + area.bottomPadding
        background: FieldBackground {
            focused: area.activeFocus
        }

        TextArea {
            id: area
            objectName: "topicInput"
            wrapMode: TextEdit.Wrap
            leftPadding: HvTheme.textField.padding
            rightPadding: HvTheme.textField.padding
            topPadding: 11
            bottomPadding: 11
            color: HvTheme.text
            selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.45)
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textField.textSize
            background: null
            // What was just typed past the limit goes, not the text after the cursor.
            onTextChanged: PasteLimit.keepWithin(area, field.maximumLength)
            // A paste comes in cut to what fits, not laid out whole and cut back after.
            Keys.onPressed: (event) => {
                if (event.matches(StandardKey.Paste)) {
                    PasteLimit.pasteInto(area, field.maximumLength, PasteLimit.CodeUnits)
                    event.accepted = true
                }
            }
            Keys.onReturnPressed: (event) => {
                if (event.modifiers & Qt.ShiftModifier)
                    event.accepted = false
                else
                    field.accepted()
            }
            Keys.onEnterPressed: (event) => {
                if (event.modifiers & Qt.ShiftModifier)
                    event.accepted = false
                else
                    field.accepted()
            }
        }
    }
    FontMetrics {
        id: fontMetrics
        font: area.font
    }
}
