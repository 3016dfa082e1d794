import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Profile

// The account's facts, do-not-disturb, the way to the invite screen, the security note, the
// product box and sign-out, in a column at most 760 wide.
Item {
    id: screen


    readonly property AuthController auth: Providers.auth
    readonly property real columnWidth: Math.min(760, width - 2 * 24)

    // Nothing here loads by itself; the sign-in state is current.
    function refresh() {
    }

    ProfileActions {
        id: actions
        auth: screen.auth
        onNotice: (text) => snack.show(text)
    }
    HvSnackBar {
        id: snack
    }

    Flickable {
        id: flick
        objectName: "profileList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * 28
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: Math.round((flick.width - screen.columnWidth) / 2)
            y: 28
            width: screen.columnWidth
            spacing: HvTheme.spacing.xxlarge

            HvScreenHeader {
                width: parent.width
                caption: "ПРОФИЛЬ"
                title: "Настройки клуба"
            }

            HvPanel {
                objectName: "accountPanel"
                visible: screen.auth.hasUser
                width: parent.width

                Item {
                    width: parent.width
                    implicitHeight: Math.max(avatar.height, facts.implicitHeight)

                    HvAvatar {
                        id: avatar
                        anchors.verticalCenter: parent.verticalCenter
                        name: screen.auth.name
                        imageUrl: screen.auth.avatarUrl
                        size: HvTheme.avatarSize.profile
                        radius: HvTheme.radius.xlarge
                    }
                    Column {
                        id: facts
                        anchors.left: avatar.right
                        anchors.leftMargin: HvTheme.spacing.xxlarge
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: HvTheme.spacing.xsmall
                        Text {
                            width: parent.width
                            text: screen.auth.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: HvTheme.text
                            font: HvTheme.profileName
                        }
                        Text {
                            width: parent.width
                            text: ProfileText.accountLine(screen.auth.username, screen.auth.userEmail)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: HvTheme.secondaryText
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textSize.label
                        }
                        Flow {
                            width: parent.width
                            spacing: HvTheme.spacing.small
                            topPadding: HvTheme.spacing.xsmall
                            HvBadge {
                                visible: screen.auth.isAdmin
                                label: "админ"
                                color: HvTheme.lightViolet
                            }
                            HvBadge {
                                visible: screen.auth.isModerator
                                label: "модератор"
                                color: HvTheme.lightViolet
                            }
                            HvBadge {
                                label: screen.auth.communicationAccess ? "доступ к клубу" : "нет доступа"
                                color: screen.auth.communicationAccess ? HvTheme.online : HvTheme.error
                            }
                        }
                    }
                }
            }

            HvPanel {
                objectName: "settingsPanel"
                width: parent.width
                topPadding: HvTheme.spacing.small
                bottomPadding: HvTheme.spacing.small

                Column {
                    width: parent.width

                    SettingsRow {
                        width: parent.width
                        iconName: "do_not_disturb_on"
                        title: "Не беспокоить"
                        subtitle: "Отключить звук уведомлений на этом устройстве"
                        HvSwitch {
                            id: dndSwitch
                            objectName: "dndSwitch"
                            // Follows the sign-in state only: it moves once the service
                            // confirmed the change and stays put when that fails.
                            checked: screen.auth.dnd
                            enabled: !actions.busy
                            onToggled: {
                                actions.setDnd(checked)
                                checked = Qt.binding(() => screen.auth.dnd)
                            }
                        }
                    }
                    Rectangle {
                        width: parent.width
                        height: HvTheme.dividerThickness
                        color: HvTheme.dividerColor
                    }
                    SettingsRow {
                        objectName: "inviteRow"
                        width: parent.width
                        clickable: true
                        iconName: "qr_code"
                        title: "Приглашение по ссылке"
                        subtitle: "halvarn://invite/…"
                        onClicked: HvApp.openInvite("", "")
                        HvIcon {
                            name: "chevron_right"
                            size: HvTheme.iconSize.xlarge
                            color: HvTheme.mutedText
                        }
                    }
                    Rectangle {
                        width: parent.width
                        height: HvTheme.dividerThickness
                        color: HvTheme.dividerColor
                    }
                    SettingsRow {
                        width: parent.width
                        iconName: "lock"
                        title: "Безопасность"
                        subtitle: "Токен — только secure storage. E2E-ключи — Keystore / DPAPI."
                    }
                }
            }

            Rectangle {
                objectName: "productBox"
                width: parent.width
                implicitHeight: productColumn.implicitHeight + 2 * 18
                radius: HvTheme.radius.xlarge
                color: HvTheme.withAlpha(HvTheme.panel, 0.55)
                border.color: HvTheme.line
                border.width: 1
                Column {
                    id: productColumn
                    anchors.fill: parent
                    anchors.margins: HvTheme.spacing.huge
                    spacing: HvTheme.spacing.xsmall
                    Text {
                        text: "Halvarn · closed club"
                        textFormat: Text.PlainText
                        color: HvTheme.text
                        font.family: HvTheme.bodyFamily
                        font.weight: Font.DemiBold
                        font.pixelSize: HvTheme.textSize.body
                    }
                    Text {
                        width: parent.width
                        text: ProfileText.productLine()
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HvTheme.mutedText
                        font.family: HvTheme.bodyFamily
                        font.pixelSize: HvTheme.textSize.small
                    }
                }
            }

            HvOutlinedButton {
                id: logoutButton
                objectName: "logoutButton"
                width: parent.width
                implicitHeight: 48
                text: "Выйти и очистить кэш"
                iconName: "logout"
                tint: HvTheme.error
                outline: HvTheme.withAlpha(HvTheme.error, 0.45)
                onClicked: actions.logout()
            }
        }
    }
}
