import QtQuick
import QtQuick.Controls
import Halvarn.Elements
import Halvarn.Rooms

// "Код-приглашение": one field for a code or a link. "Открыть" or Enter hands on the text
// without surrounding spaces (nothing when that is empty); the invite screen reads the code
// out of it.
HvDialog {
    id: dialog

    signal codeEntered(string codeOrLink)

    function openEntered() {
        const code = RoomText.inviteInput(field.text)
        dialog.close()
        if (code.length > 0)
            dialog.codeEntered(code)
    }

    title: "Код-приглашение"
    acceptText: "Открыть"
    onAcceptRequested: openEntered()
    onOpened: field.input.forceActiveFocus()

    HvTextField {
        id: field
        width: parent.width
        focusOnOpen: true
        label: "Код или ссылка"
        hint: "halvarn://invite/..."
        onAccepted: dialog.openEntered()
    }
}
