import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Auth

// The sign-in form; the root replaces this screen once the sign-in state changes.
Rectangle {
    id: screen
    objectName: "loginScreen"

    // The form's rules and state, for whoever shows this screen.
    readonly property LoginActions form: loginForm
    // The width the layout is chosen by: inside the margins, at most 1020.
    readonly property real available: Math.min(width - 2 * 22, 1020)
    readonly property bool wide: available >= 900

    color: HvTheme.background

    LoginActions {
        id: loginForm
        auth: Providers.auth
    }

    // The keyboard starts in the e-mail field, once the screen is in the window.
    Component.onCompleted: Qt.callLater(() => emailField.input.forceActiveFocus())

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, layout.implicitHeight + 2 * 22)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        GridLayout {
            id: layout
            anchors.centerIn: parent
            width: screen.available
            columns: screen.wide ? 2 : 1
            columnSpacing: HvTheme.spacing.panel
            rowSpacing: HvTheme.spacing.panel

            BrandPanel {
                visible: screen.wide
                Layout.fillWidth: true
                Layout.preferredHeight: 520
                Layout.alignment: Qt.AlignVCenter
            }
            HvLogo {
                visible: !screen.wide
                Layout.alignment: Qt.AlignHCenter
                size: HvTheme.logoSize.signIn
                showName: true
                subtitle: "CLOSED CLUB"
            }
            Rectangle {
                id: card
                Layout.preferredWidth: Math.min(420, screen.available)
                Layout.preferredHeight: cardContent.implicitHeight + 2 * 24
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                radius: HvTheme.radius.signInCard
                color: HvTheme.panel
                border.color: HvTheme.line
                border.width: 1

                ColumnLayout {
                    id: cardContent
                    anchors.fill: parent
                    anchors.margins: HvTheme.spacing.page
                    spacing: 0

                    Text {
                        Layout.fillWidth: true
                        text: "Вход в клуб"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HvTheme.text
                        font: HvTheme.cardTitle
                    }
                    Item { Layout.preferredHeight: 8 }
                    Text {
                        Layout.fillWidth: true
                        text: "Аккаунт Halvarn. Доступ к комнатам — только для своих."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HvTheme.secondaryText
                        font.family: HvTheme.bodyFamily
                        font.pixelSize: HvTheme.textSize.label
                        lineHeight: 1.3
                    }
                    Item { Layout.preferredHeight: 22 }

                    HvError {
                        id: uncheckedBox
                        objectName: "uncheckedSignIn"
                        visible: loginForm.uncheckedSignIn.length > 0
                        Layout.fillWidth: true
                        Layout.bottomMargin: 16
                        message: loginForm.uncheckedSignIn
                        showRetry: !loginForm.rechecking
                        onRetry: loginForm.recheckStoredSignIn()
                    }

                    HvTextField {
                        id: emailField
                        fieldHeight: 48
                        Layout.fillWidth: true
                        label: "E-mail"
                        hint: "name@example.com"
                        leadingIcon: "alternate_email"
                        errorText: loginForm.emailError
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                          | Qt.ImhNoPredictiveText
                        text: loginForm.email
                        onTextChanged: loginForm.email = text
                        onAccepted: passwordField.input.forceActiveFocus()
                    }
                    Item { Layout.preferredHeight: 14 }
                    HvTextField {
                        id: passwordField
                        fieldHeight: 48
                        Layout.fillWidth: true
                        label: "Пароль"
                        leadingIcon: "lock"
                        errorText: loginForm.passwordError
                        echoMode: loginForm.obscure ? TextInput.Password : TextInput.Normal
                        inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData
                                          | Qt.ImhNoPredictiveText
                        text: loginForm.password
                        onTextChanged: loginForm.password = text
                        onAccepted: loginForm.submit()

                        trailing: ToolButton {
                            id: obscureToggle
                            objectName: "obscureToggle"
                            focusPolicy: Qt.NoFocus
                            implicitWidth: 40
                            implicitHeight: 40
                            anchors.verticalCenter: parent.verticalCenter
                            Accessible.name: loginForm.obscure ? "Показать пароль" : "Скрыть пароль"
                            onClicked: loginForm.toggleObscure()
                            contentItem: HvIcon {
                                name: loginForm.obscure ? "visibility" : "visibility_off"
                                size: HvTheme.iconSize.large
                                color: HvTheme.button.iconButtonColor
                            }
                            HvToolTip {
                                visible: obscureToggle.hovered
                                text: loginForm.obscure ? "Показать пароль" : "Скрыть пароль"
                            }
                        }
                    }
                    Item { Layout.preferredHeight: 20 }

                    HvError {
                        objectName: "loginError"
                        visible: loginForm.error.length > 0
                        Layout.fillWidth: true
                        Layout.bottomMargin: 14
                        message: loginForm.error
                    }

                    HvFilledButton {
                        objectName: "submitButton"
                        implicitHeight: 50
                        Layout.fillWidth: true
                        text: "Войти"
                        busy: loginForm.busy
                        onClicked: loginForm.submit()
                        Keys.onReturnPressed: loginForm.submit()
                        Keys.onEnterPressed: loginForm.submit()
                    }
                    Item { Layout.preferredHeight: 16 }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: HvTheme.spacing.medium
                        HvIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "shield"
                            size: 15
                            color: HvTheme.mutedText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Пароль не сохраняется. Токен хранится только в защищённом хранилище ОС."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HvTheme.mutedText
                            font.family: HvTheme.bodyFamily
                            font.pointSize: HvTheme.textSize.notePoints
                            lineHeight: 1.3
                        }
                    }
                }
            }
        }
    }
}
