import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Rooms

// "Новая голосовая комната": name, topic and end-to-end voice. Fresh on each opening;
// emits roomCreated() and closes once the service made the room.
HvDialog {
    id: dialog

    property alias controller: form.controller
    readonly property alias form: form
    signal roomCreated(string roomPublicId, string roomName)

    title: "Новая голосовая комната"
    acceptText: "Создать"
    busy: form.busy
    onAcceptRequested: form.submit()
    onOpened: nameField.input.forceActiveFocus()

    CreateVoiceRoomActions {
        id: form
        onCreated: (roomPublicId, roomName) => {
            dialog.close()
            dialog.roomCreated(roomPublicId, roomName)
        }
        onNotice: (text) => dialog.snackBar.show(text)
    }

    HvTextField {
        id: nameField
        width: parent.width
        focusOnOpen: true
        label: "Название"
        maximumLength: form.nameLimit
        showCounter: true
        onTextChanged: form.name = text
        onAccepted: form.submit()
    }
    TopicField {
        width: parent.width
        maximumLength: form.topicLimit
        onTextChanged: form.topic = text
        onAccepted: form.submit()
    }
    SwitchRow {
        width: parent.width
        title: "E2E-голос"
        subtitle: "Ключ вводится в приложении; сервер его не получает"
        checked: form.e2e
        onToggled: form.e2e = checked
    }
}
