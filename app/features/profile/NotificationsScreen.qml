import QtQuick
import Halvarn.Elements
import Halvarn.Theme
import Halvarn.App
import Halvarn.Profile

// The member's notifications with read marks: pull to refresh, a tap marks one read and
// opens its room, "Прочитать всё" marks them all.
Item {
    id: screen


    readonly property NotificationsController holder: Providers.notifications

    function refresh() {
        actions.refresh(false)
    }

    NotificationActions {
        id: actions
        controller: screen.holder
        onOpenChat: (roomPublicId, roomName) => HvApp.openChat(roomPublicId, roomName)
        onNotice: (text) => snack.show(text)
    }
    HvSnackBar {
        id: snack
    }

    HvListScreen {
        id: frame
        anchors.fill: parent
        loading: screen.holder.loading
        hasValue: screen.holder.hasValue
        hasError: screen.holder.hasError
        count: screen.holder.model.count
        model: screen.holder.model
        maxColumnWidth: 850
        spacing: HvTheme.spacing.medium
        refreshing: actions.refreshing
        list.objectName: "notificationList"
        onRefreshRequested: actions.refresh(true)
        onRetryRequested: actions.refresh(false)
        caption: "СИГНАЛЫ"
        title: "Уведомления"
        errorText: "Не удалось загрузить уведомления."
        emptyTitle: "Пока тихо"
        emptyText: "Упоминания и новые сообщения появятся здесь."
        emptyIcon: "notifications"
        // In a row of its own: hidden, it takes no room beside the heading.
        headerActions: Row {
            HvTextButton {
                objectName: "markAllButton"
                visible: actions.showMarkAll
                enabled: !actions.markingAll
                text: "Прочитать всё"
                onClicked: actions.markAllRead()
            }
        }

        delegate: NotificationTile {
            required property string notificationId
            required property string title
            required property string body
            required property var roomPublicId
            required property bool isE2e
            required unread
            required createdAt
            // Made apart from this file's scope, the tile reaches the frame through its list.
            x: (ListView.view.parent as HvListScreen).columnX
            width: (ListView.view.parent as HvListScreen).columnWidth
            titleText: title
            bodyText: body
            e2e: isE2e
            onClicked: actions.open(notificationId, roomPublicId ?? "", title)
        }
    }
}
