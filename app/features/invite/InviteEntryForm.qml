import QtQuick
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Invite

// The entry form: a code or a link, "Открыть", and the error below.
Column {
    id: form

    property InviteScreenActions logic

    spacing: HvTheme.spacing.xlarge

    HvLogo {
        anchors.horizontalCenter: parent.horizontalCenter
        size: HvTheme.logoSize.invite
        showName: true
        subtitle: "CLOSED CLUB"
    }
    Item { width: 1; height: 4 }
    GradientText {
        width: parent.width
        text: "Вход по ссылке"
    }
    Text {
        width: parent.width
        text: "Вставьте код из ссылки или откройте halvarn://invite/… в приложении."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.secondaryText
        font: HvTheme.bodyMedium
    }
    HvTextField {
        objectName: "codeField"
        width: parent.width
        label: "Код или ссылка"
        hint: "halvarn://invite/…"
        text: form.logic ? form.logic.codeText : ""
        onTextEdited: form.logic.codeText = text
        onAccepted: form.logic.submit()
    }
    HvFilledButton {
        objectName: "openButton"
        width: parent.width
        text: "Открыть"
        Accessible.name: "Открыть"
        onClicked: form.logic.submit()
    }
    HvError {
        objectName: "entryError"
        width: parent.width
        visible: form.logic !== null && form.logic.error.length > 0
        message: form.logic ? form.logic.error : ""
    }
}
