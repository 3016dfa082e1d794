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
        area.cursorPosition = area.length
        area.forceActiveFocus()
    }
    onAcceptRequested: {
        const text = area.text.trim()
        close()
        if (text.length > 0)
            saveRequested(messageKey, text)
    }

    Text {
        text: "Текст"
        color: HvTheme.textField.labelColor
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textField.labelSize
    }
    Rectangle {
        width: parent.width
        height: Math.min(4, Math.max(1, area.lineCount)) * metrics.height + area.topPadding + area.bottomPadding
        radius: HvTheme.textField.radius
        color: HvTheme.textField.fill
        border.width: area.activeFocus ? HvTheme.textField.focusBorderWidth : HvTheme.textField.borderWidth
        border.color: area.activeFocus ? HvTheme.textField.focusBorderColor : HvTheme.textField.borderColor
        FontMetrics { id: metrics; font: area.font }
        Flickable {
            anchors.fill: parent
            contentWidth: width
            contentHeight: area.implicitHeight
            clip: true
            TextArea.flickable: TextArea {
                id: area
                objectName: "editField"
                wrapMode: TextArea.Wrap
                textFormat: TextArea.PlainText
                color: HvTheme.text
                font: HvTheme.bodyMedium
                leftPadding: HvTheme.textField.padding
                rightPadding: HvTheme.textField.padding
                topPadding: 10
                bottomPadding: 10
                selectByMouse: true
                background: null
                Accessible.name: "Текст"
                onTextChanged: PasteLimit.keepWithin(area, PasteLimit.messageLimit, PasteLimit.CodePoints)
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Paste)) {
                        PasteLimit.pasteInto(area, PasteLimit.messageLimit, PasteLimit.CodePoints)
                        event.accepted = true
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                               && !(event.modifiers & Qt.ShiftModifier)) {
                        dialog.acceptRequested()
                        event.accepted = true
                    }
                }
            }
        }
    }
    Text {
        objectName: "counter"
        anchors.right: parent.right
        text: PasteLimit.codePoints(area.text) + "/" + PasteLimit.messageLimit
        color: HvTheme.mutedText
        font: HvTheme.labelSmall
    }
}
