import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Access

// For a member without access: the access request, or the wait for its decision. The root
// replaces this screen once access is granted or the member signs out.
Rectangle {
    id: screen
    objectName: "accessScreen"

    readonly property AccessActions form: accessForm
    readonly property AuthController auth: Providers.auth
    readonly property bool pending: auth ? auth.pendingAccessRequest : false

    color: HvTheme.background

    AccessActions {
        id: accessForm
        auth: Providers.auth
    }

    // The keyboard starts in the message, once the screen is in the window.
    Component.onCompleted: Qt.callLater(() => {
        if (!screen.pending)
            messageField.input.forceActiveFocus()
    })

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 2 * 22)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Rectangle {
            id: card
            anchors.centerIn: parent
            width: Math.min(560, screen.width - 2 * 22)
            height: content.implicitHeight + 2 * 28
            radius: HvTheme.radius.accessCard
            color: HvTheme.panel
            border.color: HvTheme.withAlpha(HvTheme.primary, 0.30)
            border.width: 1

            // A soft violet glow from the upper left.
            GradientBox {
                anchors.fill: parent
                radius: card.radius
                startColor: HvTheme.withAlpha(HvTheme.primary, 0.20)
                endColor: HvTheme.withAlpha(HvTheme.primary, 0)
                start: Qt.point(0, 0)
                end: Qt.point(0.6, 0.7)
            }

            ColumnLayout {
                id: content
                anchors.fill: parent
                anchors.margins: HvTheme.spacing.panel
                spacing: 0

                HvLogo {
                    size: HvTheme.logoSize.access
                    showName: true
                    subtitle: "CLOSED CLUB"
                }
                Item { Layout.preferredHeight: 24 }
                HvBadge {
                    label: "ЗАКРЫТЫЙ КЛУБ"
                    color: HvTheme.accent
                }
                Item { Layout.preferredHeight: 14 }
                GradientText {
                    Layout.fillWidth: true
                    text: "Доступ\nпо заявке"
                    font: HvTheme.headlineLarge
                }
                Item { Layout.preferredHeight: 14 }
                Text {
                    Layout.fillWidth: true
                    text: "Комнаты видят только участники клуба. Оставьте заявку — администратор проверит её вручную. Если у вас есть одноразовая ссылка-приглашение, откройте её: она сразу выдаст доступ."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HvTheme.secondaryText
                    font.family: HvTheme.bodyFamily
                    font.pixelSize: HvTheme.textSize.label
                    lineHeight: 1.35
                }
                Item { Layout.preferredHeight: 22 }

                // Waiting for the decision.
                ColumnLayout {
                    objectName: "waitingBox"
                    visible: screen.pending
                    Layout.fillWidth: true
                    spacing: HvTheme.spacing.xlarge

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: waitingText.implicitHeight + 2 * 14
                        radius: HvTheme.radius.medium
                        color: HvTheme.withAlpha(HvTheme.primary, 0.10)
                        border.color: HvTheme.withAlpha(HvTheme.primary, 0.35)
                        border.width: 1
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: HvTheme.spacing.xlarge
                            spacing: HvTheme.spacing.regular
                            HvIcon {
                                Layout.alignment: Qt.AlignTop
                                name: "hourglass_top"
                                size: HvTheme.iconSize.medium
                                color: HvTheme.lightViolet
                            }
                            Text {
                                id: waitingText
                                Layout.fillWidth: true
                                text: "Заявка отправлена и ждёт решения. Комнаты и история станут доступны после одобрения."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: HvTheme.text
                                font.family: HvTheme.bodyFamily
                                font.pixelSize: HvTheme.textSize.label
                                lineHeight: 1.3
                            }
                        }
                    }
                    HvOutlinedButton {
                        objectName: "checkStatusButton"
                        text: "Проверить статус"
                        iconName: "refresh"
                        onClicked: accessForm.checkStatus()
                    }
                }

                // The request.
                ColumnLayout {
                    objectName: "requestForm"
                    visible: !screen.pending
                    Layout.fillWidth: true
                    spacing: 0

                    MessageField {
                        id: messageField
                        Layout.fillWidth: true
                        form: accessForm
                        onSubmitted: accessForm.submit()
                    }
                    Item { Layout.preferredHeight: 14 }
                    HvError {
                        objectName: "accessError"
                        visible: accessForm.error.length > 0
                        Layout.fillWidth: true
                        Layout.bottomMargin: 14
                        message: accessForm.error
                    }
                    HvFilledButton {
                        objectName: "submitButton"
                        implicitHeight: 50
                        Layout.fillWidth: true
                        text: "Отправить заявку"
                        busy: accessForm.busy
                        onClicked: accessForm.submit()
                        Keys.onReturnPressed: accessForm.submit()
                        Keys.onEnterPressed: accessForm.submit()
                    }
                }

                Item { Layout.preferredHeight: 18 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: HvTheme.spacing.medium
                    Button {
                        objectName: "signOutButton"
                        flat: true
                        text: "Выйти из аккаунта"
                        leftPadding: HvTheme.spacing.medium
                        rightPadding: HvTheme.spacing.medium
                        topInset: 0
                        bottomInset: 0
                        font.family: HvTheme.bodyFamily
                        font.pixelSize: HvTheme.textSize.label
                        font.weight: Font.Medium
                        font.capitalization: Font.MixedCase
                        Material.foreground: HvTheme.button.textButtonColor
                        onClicked: accessForm.signOut()
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "username"
                        Layout.maximumWidth: content.width / 2
                        text: screen.auth ? screen.auth.username : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: HvTheme.mutedText
                        font.family: HvTheme.bodyFamily
                        font.pixelSize: HvTheme.textSize.small
                    }
                }
            }
        }
    }
}
