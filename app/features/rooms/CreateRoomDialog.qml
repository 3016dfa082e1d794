import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Rooms

// "Новая комната": name, topic, encryption mode with its note, whether members may invite.
// Fresh on each opening; emits roomCreated() and closes once the service made the room.
HvDialog {
    id: dialog

    property alias controller: form.controller
    readonly property alias form: form
    signal roomCreated(string roomPublicId, string roomName)

    title: "Новая комната"
    acceptText: "Создать"
    busy: form.busy
    onAcceptRequested: form.submit()
    onOpened: nameField.input.forceActiveFocus()

    CreateRoomActions {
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
    SegmentedChoice {
        objectName: "modeChoice"
        width: parent.width
        options: [{ value: CreateRoomActions.Server, label: "Серверное" },
                  { value: CreateRoomActions.E2e, label: "E2E" }]
        value: form.mode
        onChosen: (value) => form.mode = value
    }
    Text {
        objectName: "modeExplanation"
        width: parent.width
        text: form.explanation
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.secondaryText
        font.family: HvTheme.bodyFamily
        font.pixelSize: HvTheme.textSize.small
        lineHeight: 1.25
    }
    SwitchRow {
        width: parent.width
        title: "Участники могут приглашать"
        checked: form.membersCanInvite
        onToggled: form.membersCanInvite = checked
    }
}
