import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// Confirms deleting a message for everybody.
HvDialog {
    id: dialog

    property string messageKey

    signal confirmed(string key)

    objectName: "deleteDialog"
    title: "Удалить сообщение?"
    acceptText: "Удалить"
    onAcceptRequested: {
        close()
        confirmed(messageKey)
    }

    Text {
        width: parent.width
        text: "Оно исчезнет из истории у всех участников."
        wrapMode: Text.Wrap
        color: HvTheme.secondaryText
        font: HvTheme.bodyMedium
    }
}
