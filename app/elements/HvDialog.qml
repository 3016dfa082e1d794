import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements

// The frame of every dialog: modal, centred, panel colour with corner radius 22, the
// title in the heading font, the fields, and the actions "Отмена" and the accept button.
// Enter accepts (acceptRequested()) from any control but a multi-line text field, which
// takes it as a new line, and a button of the footer, which it presses; Esc and "Отмена"
// close without a result. The dialog's own snack bar shows failures above it.
Dialog {
    id: dialog

    property string acceptText
    property string cancelText: "Отмена"
    property bool busy: false
    // Buttons before "Отмена" (e.g. a second action of the dialog).
    property alias extraActions: extraRow.data
    default property alias fields: fieldColumn.data
    readonly property alias snackBar: snack
    signal acceptRequested()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) - 32)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: HvTheme.spacing.page
    topPadding: HvTheme.spacing.card

    Overlay.modal: Rectangle { color: HvTheme.scrim }

    // A button that had the keyboard is disabled while the dialog is busy, and the focus
    // falls to the popup, out of reach of the keys: it goes back to the fields.
    onBusyChanged: Qt.callLater(dialog.keepKeyboard)
    function keepKeyboard() {
        if (dialog.opened && !dialog.contentItem.activeFocus && !dialog.footer.activeFocus)
            dialog.contentItem.forceActiveFocus()
    }
    function enterPressed(focused) {
        if (focused && focused.objectName === "cancelButton") {
            dialog.reject()
            return
        }
        for (let item = focused; item; item = item.parent) {
            if (item === extraRow) {
                focused.clicked()
                return
            }
        }
        if (!dialog.busy)
            dialog.acceptRequested()
    }

    background: Rectangle {
        color: HvTheme.dialog.color
        radius: HvTheme.dialog.radius
        border.color: HvTheme.line
        border.width: 1
    }

    header: Text {
        leftPadding: HvTheme.spacing.page
        rightPadding: HvTheme.spacing.page
        topPadding: HvTheme.spacing.page
        text: dialog.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: HvTheme.text
        font: HvTheme.dialogTitle
    }

    contentItem: FocusScope {
        focus: true
        implicitHeight: fieldColumn.implicitHeight
        implicitWidth: fieldColumn.implicitWidth
        Keys.onReturnPressed: dialog.acceptRequested()
        Keys.onEnterPressed: dialog.acceptRequested()

        Column {
            id: fieldColumn
            width: parent.width
            spacing: HvTheme.spacing.xlarge
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        // Buttons take only Space: Enter on one presses it (the accept button accepts).
        Keys.onReturnPressed: dialog.enterPressed(Window.activeFocusItem)
        Keys.onEnterPressed: dialog.enterPressed(Window.activeFocusItem)
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: HvTheme.spacing.page
            anchors.top: parent.top
            spacing: HvTheme.spacing.medium
            Row {
                id: extraRow
                spacing: HvTheme.spacing.medium
            }
            HvTextButton {
                objectName: "cancelButton"
                text: dialog.cancelText
                onClicked: dialog.reject()
            }
            HvFilledButton {
                objectName: "acceptButton"
                visible: dialog.acceptText.length > 0
                text: dialog.acceptText
                busy: dialog.busy
                onClicked: dialog.acceptRequested()
            }
        }
    }

    HvSnackBar {
        id: snack
    }
}
