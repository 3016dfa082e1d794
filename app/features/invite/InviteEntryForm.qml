import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Invite

// The entry form: a code or a link, "Открыть", and the error below.
Column {
    id: form

    property InviteScreenLogic logic

    spacing: 14

    HvLogo {
        anchors.horizontalCenter: parent.horizontalCenter
        size: 52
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
    Column {
        width: parent.width
        spacing: 6
        Text {
            text: "Код или ссылка"
            textFormat: Text.PlainText
            color: HvTheme.textField.labelColor
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textField.labelSize
        }
        TextField {
            id: field
            objectName: "codeField"
            width: parent.width
            Accessible.name: "Код или ссылка"
            leftPadding: HvTheme.textField.padding
            rightPadding: HvTheme.textField.padding
            topPadding: 12
            bottomPadding: 12
            placeholderText: "halvarn://invite/…"
            placeholderTextColor: HvTheme.textField.hintColor
            color: HvTheme.text
            selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.45)
            font.family: HvTheme.bodyFamily
            font.pixelSize: 14
            focus: true
            text: form.logic ? form.logic.codeText : ""
            onTextEdited: form.logic.codeText = text
            Keys.onReturnPressed: form.logic.submit()
            Keys.onEnterPressed: form.logic.submit()
            background: Rectangle {
                implicitHeight: 44
                radius: HvTheme.textField.radius
                color: HvTheme.textField.fill
                border.width: field.activeFocus ? HvTheme.textField.focusBorderWidth
                                                : HvTheme.textField.borderWidth
                border.color: field.activeFocus ? HvTheme.textField.focusBorderColor
                                                : HvTheme.textField.borderColor
            }
        }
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
