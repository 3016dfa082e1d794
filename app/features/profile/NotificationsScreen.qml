import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Profile

// The member's notifications with read marks: pull to refresh, a tap marks one read and
// opens its room, "Прочитать всё" marks them all.
Item {
    id: screen

    signal openChat(string roomPublicId, string roomName)
    signal openVoiceRoom(string roomPublicId, string roomName)
    signal openInvite(string codeOrLink, string key)

    readonly property NotificationsController holder: Providers.notifications
    readonly property real columnWidth: Math.min(850, width - 2 * 24)
    readonly property real columnX: Math.round((width - columnWidth) / 2)

    function refresh() {
        actions.refresh(false)
    }

    NotificationActions {
        id: actions
        controller: screen.holder
        onOpenChat: (roomPublicId, roomName) => screen.openChat(roomPublicId, roomName)
        onNotice: (text) => snack.show(text)
    }
    ListPhase {
        id: phase
        loading: screen.holder.loading
        hasValue: screen.holder.hasValue
        hasError: screen.holder.hasError
        count: screen.holder.model.count
    }
    HvSnackBar {
        id: snack
    }

    HvRefreshableList {
        id: list
        objectName: "notificationList"
        anchors.fill: parent
        topMargin: 28
        bottomMargin: 28
        spacing: 8
        model: screen.holder.model
        refreshing: actions.refreshing
        reloading: phase.reloading
        onRefreshRequested: actions.refresh(true)

        header: Item {
            width: list.width
            height: headerColumn.implicitHeight + (phase.rows ? 18 : 0)

            Column {
                id: headerColumn
                x: screen.columnX
                width: screen.columnWidth
                spacing: 18

                HvScreenHeader {
                    width: parent.width
                    caption: "СИГНАЛЫ"
                    title: "Уведомления"
                    HvTextButton {
                        objectName: "markAllButton"
                        visible: actions.showMarkAll
                        enabled: !actions.markingAll
                        text: "Прочитать всё"
                        onClicked: actions.markAllRead()
                    }
                }
                Item {
                    objectName: "loadingView"
                    visible: phase.spinner
                    width: parent.width
                    height: spinner.height + 2 * 40
                    BusyIndicator {
                        id: spinner
                        objectName: "loadingSpinner"
                        anchors.centerIn: parent
                        running: parent.visible
                        Material.accent: HvTheme.progressColor
                    }
                }
                HvError {
                    objectName: "errorView"
                    visible: phase.failed || phase.staleError
                    width: parent.width
                    message: "Не удалось загрузить уведомления."
                    showRetry: true
                    onRetry: actions.refresh(false)
                }
                HvEmpty {
                    objectName: "emptyView"
                    visible: phase.empty
                    width: parent.width
                    title: "Пока тихо"
                    subtitle: "Упоминания и новые сообщения появятся здесь."
                    icon: "notifications"
                }
            }
        }

        delegate: NotificationTile {
            required property var model
            x: screen.columnX
            width: screen.columnWidth
            titleText: model.title
            bodyText: model.body
            e2e: model.isE2e
            unread: model.unread
            createdAt: model.createdAt
            onClicked: actions.open(model.notificationId, model.roomPublicId ?? "", model.title)
        }
    }
}
