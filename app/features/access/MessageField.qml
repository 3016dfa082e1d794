import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Access

// The message of the access request: one line high at first, growing with its text up to
// four lines (then it scrolls), with the characters used out of the limit under it.
Column {
    id: field

    required property AccessForm form
    readonly property alias input: area
    // Ctrl+Enter: the request is sent (a plain Enter starts a new line).
    signal submitted()

    spacing: 6

    Text {
        text: "Пара слов о себе"
        textFormat: Text.PlainText
        color: HvTheme.textField.labelColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.labelSize
    }

    Rectangle {
        id: box
        width: field.width
        // One line at first, at most four; the padding on both sides stays.
        readonly property real lineHeight: fontMetrics.height
        height: Math.min(Math.max(area.contentHeight, lineHeight), 4 * lineHeight)
                + 2 * HvTheme.textField.padding
        radius: HvTheme.textField.radius
        color: HvTheme.textField.fill
        border.width: area.activeFocus ? HvTheme.textField.focusBorderWidth
                                       : HvTheme.textField.borderWidth
        border.color: field.form.error.length > 0 ? HvTheme.textField.errorBorderColor
                    : area.activeFocus ? HvTheme.textField.focusBorderColor
                    : HvTheme.textField.borderColor

        FontMetrics {
            id: fontMetrics
            font: area.font
        }

        ScrollView {
            id: scroller
            anchors.fill: parent
            anchors.margins: HvTheme.textField.padding
            anchors.rightMargin: HvTheme.textField.padding / 2
            clip: true

            TextArea {
                id: area
                objectName: "messageInput"
                // The style's own paddings make room for its underline, which is not drawn.
                topPadding: 0
                bottomPadding: 0
                leftPadding: 0
                rightPadding: HvTheme.textField.padding / 2
                wrapMode: TextEdit.Wrap
                placeholderText: "Откуда вы и кого знаете из участников"
                placeholderTextColor: HvTheme.textField.hintColor
                color: HvTheme.text
                selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.45)
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textField.textSize
                background: null
                text: field.form.message
                // Tab leaves the field instead of typing a tab.
                textFormat: TextEdit.PlainText
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ControlModifier)
                        field.submitted()
                    else
                        event.accepted = false
                }
                Keys.onEnterPressed: (event) => {
                    if (event.modifiers & Qt.ControlModifier)
                        field.submitted()
                    else
                        event.accepted = false
                }
                // A paste comes in cut to what fits, not laid out whole and cut back after.
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Paste)) {
                        PasteLimit.pasteInto(area, field.form.maxLength)
                        event.accepted = true
                    }
                }
                Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed:
                    area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)

                // The form keeps at most its limit; the binding above then takes back what
                // went past it.
                onTextChanged: field.form.message = text
            }
        }
    }

    Text {
        objectName: "counter"
        width: field.width
        horizontalAlignment: Text.AlignRight
        rightPadding: HvTheme.textField.padding
        text: field.form.counter
        textFormat: Text.PlainText
        color: HvTheme.mutedText
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.counterSize
    }
}
