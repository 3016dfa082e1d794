import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// The one multi-line text field: an optional label over the filled, rounded field, which
// grows with its text from `minimumLines` to `maximumLines` and scrolls beyond them, and
// with `showCounter` the characters used of the limit under it. A limit holds for typing
// and pasting alike, counted as `count` says, and never splits a character. Enter either
// accepts (Shift+Enter starts a new line) or starts a new line (Ctrl+Enter accepts), as
// `enter` says; Tab leaves the field instead of typing a tab.
Column {
    id: field

    enum Enter { Accepts, NewLine }

    property string label
    property string hint
    // The border shows a failed check.
    property bool invalid: false
    // At most this many characters as `count` counts them (PasteLimit.Count); 0 for no limit.
    property int maximumLength: 0
    property int count: PasteLimit.CodeUnits
    property bool showCounter: false
    property int enter: HvTextArea.NewLine
    property int minimumLines: 1
    property int maximumLines: 4
    // Above and below the text inside the field.
    property real verticalPadding: HvTheme.textField.verticalPadding
    property alias text: area.text
    property alias font: area.font
    readonly property alias input: area

    // Enter (or Ctrl+Enter) as `enter` says.
    signal accepted()
    // Every key the field is given, before it acts on it: a handler that sets
    // event.accepted keeps the key from the field.
    signal keyPressed(var event)

    // A new line in place of the selection, whichever Enter asked for it.
    function newLine() {
        if (area.selectedText.length > 0)
            area.remove(area.selectionStart, area.selectionEnd)
        area.insert(area.cursorPosition, "\n")
    }

    spacing: HvTheme.spacing.small

    Text {
        visible: field.label.length > 0
        text: field.label
        textFormat: Text.PlainText
        color: HvTheme.textField.labelColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.labelSize
    }

    // The primary border is the focus ring.
    Rectangle {
        readonly property real lineHeight: metrics.height

        width: field.width
        height: Math.min(Math.max(area.contentHeight, field.minimumLines * lineHeight),
                         field.maximumLines * lineHeight)
                + area.topPadding + area.bottomPadding
        radius: HvTheme.textField.radius
        color: HvTheme.textField.fill
        border.width: area.activeFocus ? HvTheme.textField.focusBorderWidth
                                       : HvTheme.textField.borderWidth
        border.color: field.invalid ? HvTheme.textField.errorBorderColor
                    : area.activeFocus ? HvTheme.textField.focusBorderColor
                    : HvTheme.textField.borderColor

        FontMetrics {
            id: metrics
            font: area.font
        }

        Flickable {
            anchors.fill: parent
            contentWidth: width
            contentHeight: area.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            TextArea.flickable: TextArea {
                id: area
                wrapMode: TextArea.Wrap
                textFormat: TextArea.PlainText
                placeholderText: field.hint
                placeholderTextColor: HvTheme.textField.hintColor
                color: HvTheme.textField.textColor
                selectionColor: HvTheme.textField.selectionColor
                selectByMouse: true
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textField.textSize
                leftPadding: HvTheme.textField.padding
                rightPadding: HvTheme.textField.padding
                topPadding: field.verticalPadding
                bottomPadding: field.verticalPadding
                background: null
                Accessible.role: Accessible.EditableText
                Accessible.name: field.label.length > 0 ? field.label : field.hint

                // What was just typed past the limit goes, whole, not the text after the cursor.
                onTextChanged: if (field.maximumLength > 0) PasteLimit.keepWithin(area, field.maximumLength, field.count)
                Keys.onPressed: (event) => {
                    field.keyPressed(event)
                    if (event.accepted)
                        return
                    if (event.matches(StandardKey.Paste)) {
                        // Only what fits beside the text already there comes in, not the
                        // whole clipboard laid out and cut back after.
                        if (field.maximumLength > 0) {
                            PasteLimit.pasteInto(area, field.maximumLength, field.count)
                            event.accepted = true
                        }
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        const accepts = field.enter === HvTextArea.Accepts
                                      ? !(event.modifiers & Qt.ShiftModifier)
                                      : (event.modifiers & Qt.ControlModifier) !== 0
                        if (accepts)
                            field.accepted()
                        else
                            field.newLine()
                        event.accepted = true
                    }
                }
                Keys.onTabPressed: area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed:
                    area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            }
        }
    }

    Text {
        objectName: "counter"
        visible: field.showCounter && field.maximumLength > 0
        width: field.width
        horizontalAlignment: Text.AlignRight
        text: PasteLimit.lengthOf(field.text, field.count) + "/" + field.maximumLength
        textFormat: Text.PlainText
        color: HvTheme.textField.counterColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.counterSize
    }
}
