import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Chat

// The page of one text room: the history with replies, edit marks and send states, the
// composer, the typing line, the end-to-end key banner, and the member sheet, the room key
// dialog and the quick invite. Everything shown comes from the room's chat holder, which
// outlives the page; the page keeps only the composer, the reply and the scroll position.
HvPage {
    id: page
    objectName: "chatScreen"

    property string roomPublicId
    property string roomName
    // The room's holder; the application's unless a test hands one in.
    property ChatController holder: roomPublicId.length > 0 ? Providers.chatHolder(roomPublicId) : null

    readonly property bool loaded: holder !== null && holder.hasValue
    readonly property bool locked: loaded && holder.isE2e && !holder.e2eUnlocked
    readonly property bool windowActive: Qt.application.state === Qt.ApplicationActive

    // The message the next send replies to.
    property string replyKey: ""
    property string replyUserName: ""
    property int seenCount: 0
    readonly property alias list: messageList
    readonly property alias composer: composer
    readonly property alias actions: actions

    function setReply(key, userName) {
        replyKey = key
        replyUserName = userName
        composer.focusField()
    }
    function clearReply() {
        replyKey = ""
        replyUserName = ""
    }
    function send() {
        actions.send(composer.text, replyKey)
    }
    function scrollToBottom() {
        Qt.callLater(() => {
            if (!messageList.visible)
                return
            scrollAnimation.to = Math.max(messageList.originY,
                                          messageList.originY + messageList.contentHeight - messageList.height)
            scrollAnimation.restart()
        })
    }
    function distanceToEnd() {
        return messageList.originY + messageList.contentHeight - (messageList.contentY + messageList.height)
    }
    // The item of a lazily made dialog or sheet.
    function made(loader) {
        loader.active = true
        return loader.item
    }
    function openEdit(key, text) {
        const dialog = made(editDialog)
        dialog.messageKey = key
        dialog.initialText = text
        dialog.open()
    }
    function openDelete(key) {
        const dialog = made(deleteDialog)
        dialog.messageKey = key
        dialog.open()
    }
    // The one actions menu of the list, for the row that asked.
    // What it acts on is taken when it opens: the list reuses its rows, and by the time an
    // item is chosen the row that asked may show another message.
    function openMessageMenu(row, anchor) {
        messageMenu.key = row.key
        messageMenu.userName = row.userName
        messageMenu.copyText = row.shownText
        messageMenu.editText = row.editableText
        messageMenu.canEdit = row.canEdit
        messageMenu.canDelete = row.canDelete
        if (anchor)
            messageMenu.popup(anchor, 0, anchor.height)
        else
            messageMenu.popup()
    }
    function openMembers() {
        actions.snapshotMembers()
        made(memberSheet).open()
    }
    function openKey() {
        const dialog = made(keyDialog)
        dialog.saved = page.holder.e2eKeySaved
        dialog.roomHasMessages = page.holder.hasEncryptedMessages()
        dialog.open()
    }
    // Up in an empty composer: the member's newest message that can be edited.
    function editLastOwn() {
        const last = actions.lastOwnEditable()
        if (!last.key)
            return false
        page.openEdit(last.key, last.text)
        return true
    }
    function markReadIfSeen() {
        if (page.loaded && page.onTop && page.windowActive && page.distanceToEnd() < 220)
            actions.markRead()
    }

    // The room's own name once loaded (also when opened with only an id); the opener's before.
    title: loaded && holder.roomName.length > 0 ? holder.roomName : roomName
    titleFillsWidth: !page.loaded
    titleMaximumWidth: Math.max(80, page.appBar.width - 300)
    // Esc drops the reply being written before it leaves the room.
    escapeCancels: page.replyKey.length > 0
    onCancelRequested: page.clearReply()

    StackView.onActivated: {
        Providers.viewedRoom = page.roomPublicId
        composer.restore(Providers.draft(page.roomPublicId))
        composer.focusField()
        page.markReadIfSeen()
    }
    StackView.onDeactivating: {
        Providers.setDraft(page.roomPublicId, composer.text)
        if (Providers.viewedRoom === page.roomPublicId)
            Providers.viewedRoom = ""
    }
    Component.onDestruction: {
        if (page.roomPublicId.length > 0)
            Providers.setDraft(page.roomPublicId, composer.text)
    }
    onWindowActiveChanged: page.markReadIfSeen()
    onLoadedChanged: {
        if (loaded) {
            page.seenCount = holder.messages.count
            settleAtEnd.restart()
            page.markReadIfSeen()
        }
    }
    Component.onCompleted: {
        // The draft waits in the composer from the start, wherever the page is shown.
        composer.restore(Providers.draft(page.roomPublicId))
        if (loaded) {
            page.seenCount = holder.messages.count
            settleAtEnd.restart()
        }
    }
    // Opening at the newest message: the rows' heights settle over the first frames.
    Timer {
        id: settleAtEnd
        objectName: "settleAtEnd"
        property int runs: 0
        interval: 16
        repeat: true
        onTriggered: {
            messageList.positionViewAtEnd()
            if (++runs >= 6) {
                runs = 0
                stop()
                page.markReadIfSeen()
            }
        }
    }

    ChatScreenActions {
        id: actions
        holder: page.holder
        onNotice: (text) => snack.show(text)
        // The composer clears only if it still holds what was sent: text typed meanwhile stays.
        onSent: (text) => {
            if (composer.text === text)
                composer.clear()
            page.clearReply()
            page.scrollToBottom()
        }
        onMemberActionDone: if (memberSheet.item) (memberSheet.item as MemberSheet).close()
        onKeySaved: if (keyDialog.item) (keyDialog.item as RoomKeyDialog).close()
        onKeyForgotten: if (keyDialog.item) (keyDialog.item as RoomKeyDialog).close()
        onKeyCreated: (passphrase) => {
            if (keyDialog.item)
                keyDialog.item.generated = passphrase
        }
        onPulseReady: (pulse) => page.made(pulseSheet).show(pulse)
        onKeyNeeded: page.openKey()
    }

    Connections {
        target: page.holder ? page.holder.messages : null
        function onCountChanged() {
            const count = page.holder.messages.count
            const decision = ChatText.autoScroll(count, page.seenCount, messageList.visible, page.distanceToEnd())
            const grew = count > page.seenCount
            page.seenCount = decision.seenCount
            if (decision.scroll)
                page.scrollToBottom()
            else if (grew && messageList.visible)
                newMessagesButton.pending = true
            page.markReadIfSeen()
        }
    }

    // The app bar after the title.
    headerItems: [
        HvBadge {
            objectName: "e2eBadge"
            visible: page.loaded && page.holder.isE2e
            label: "E2E"
            icon: "lock"
            color: HvTheme.accent
        },
        HvIcon {
            objectName: "keySavedIcon"
            visible: page.loaded && page.holder.isE2e && page.holder.e2eKeySaved
            name: "vpn_key"
            size: HvTheme.iconSize.compact
            color: HvTheme.online
        },
        Item {
            Layout.fillWidth: page.loaded
            implicitHeight: 1
        },
        Row {
            objectName: "connectionIndicator"
            visible: page.loaded
            spacing: HvTheme.spacing.small
            Layout.rightMargin: 6
            HvStatusDot {
                anchors.verticalCenter: parent.verticalCenter
                size: HvTheme.statusDot.small
                color: page.loaded && page.holder.realtimeConnected ? HvTheme.online : HvTheme.mutedText
            }
            Text {
                objectName: "connectionText"
                anchors.verticalCenter: parent.verticalCenter
                text: page.loaded && page.holder.realtimeConnected ? "realtime" : "polling"
                color: HvTheme.secondaryText
                font: HvTheme.labelSmall
            }
        },
        HvIconButton {
            objectName: "membersButton"
            iconName: "group"
            toolTip: "Участники"
            enabled: page.loaded
            onClicked: page.openMembers()
        },
        HvIconButton {
            objectName: "pulseButton"
            visible: page.loaded && page.holder.canInvite
            iconName: "person_add"
            toolTip: "Импульс"
            enabled: !actions.creatingInvite
            onClicked: actions.createInvite()
        },
        HvIconButton {
            objectName: "keyButton"
            visible: page.loaded && page.holder.isE2e
            iconName: "vpn_key"
            toolTip: "Ключ E2E"
            onClicked: page.openKey()
        }
    ]

    // Loading.
    BusyIndicator {
        anchors.centerIn: parent
        visible: page.holder !== null && !page.holder.hasValue && !page.holder.hasError
        running: visible
    }

    // The room could not be loaded.
    HvError {
        objectName: "loadError"
        anchors.centerIn: parent
        width: Math.min(460, parent.width - 48)
        visible: page.holder !== null && page.holder.hasError && !page.holder.hasValue
        message: actions.loadErrorText
        showRetry: true
        onRetry: actions.reload()
    }

    ColumnLayout {
        id: body
        anchors.top: page.appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.topMargin: HvTheme.spacing.xsmall
        visible: page.loaded
        spacing: 0

        // A rebuild failed: the messages stay readable, but the room is not live until it
        // loads again.
        Rectangle {
            objectName: "staleBanner"
            visible: page.holder !== null && page.holder.hasError && page.holder.hasValue
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            implicitHeight: staleRow.implicitHeight + 16
            radius: HvTheme.radius.medium
            color: HvTheme.withAlpha(HvTheme.errorText, 0.12)
            border.width: 1
            border.color: HvTheme.withAlpha(HvTheme.errorText, 0.4)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: staleText.text
            RowLayout {
                id: staleRow
                anchors.fill: parent
                anchors.leftMargin: HvTheme.spacing.xlarge
                anchors.rightMargin: HvTheme.spacing.small
                spacing: HvTheme.spacing.regular
                HvIcon { name: "error_outline"; size: 18; color: HvTheme.errorText }
                Text {
                    id: staleText
                    Layout.fillWidth: true
                    text: actions.loadErrorText + " Сообщения могут быть неактуальны."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HvTheme.text
                    font: HvTheme.bodySmall
                }
                HvTextButton {
                    objectName: "staleRetryButton"
                    text: "Повторить"
                    onClicked: actions.reload()
                }
            }
        }

        E2eBanner {
            objectName: "e2eBanner"
            visible: page.locked
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onOpenKey: page.openKey()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            HvEmpty {
                objectName: "emptyRoom"
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 48)
                visible: messageList.count === 0
                icon: "chat_bubble_outline"
                title: "Здесь пока тихо"
                subtitle: "Напишите первое сообщение — участники увидят его в реальном времени."
            }

            ListView {
                id: messageList
                objectName: "messageList"
                anchors.fill: parent
                visible: count > 0
                clip: true
                model: page.holder ? page.holder.messages : null
                spacing: HvTheme.spacing.tiny
                reuseItems: true
                cacheBuffer: 800
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                keyNavigationEnabled: true
                currentIndex: -1
                Accessible.role: Accessible.List
                Accessible.name: "Сообщения"
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                onContentYChanged: {
                    if (page.distanceToEnd() < 40)
                        newMessagesButton.pending = false
                }
                onMovementEnded: page.markReadIfSeen()

                delegate: MessageBubble {
                    width: ListView.view.width
                    holder: page.holder
                    onReplyRequested: (key, userName) => page.setReply(key, userName)
                    onEditRequested: (key, text) => page.openEdit(key, text)
                    onDeleteRequested: (key) => page.openDelete(key)
                    onRetryRequested: (key) => actions.retry(key)
                    onDiscardRequested: (key) => actions.discard(key)
                    onMenuRequested: (row, anchor) => page.openMessageMenu(row, anchor)
                }

                NumberAnimation {
                    id: scrollAnimation
                    objectName: "scrollAnimation"
                    target: messageList
                    property: "contentY"
                    duration: 220
                    easing.type: Easing.OutCubic
                    onFinished: {
                        messageList.positionViewAtEnd()
                        newMessagesButton.pending = false
                        page.markReadIfSeen()
                    }
                }
            }

            // Something arrived while the member reads older messages.
            Button {
                id: newMessagesButton
                objectName: "newMessagesButton"
                property bool pending: false
                visible: pending && messageList.visible
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: HvTheme.spacing.large
                text: "Новые сообщения"
                Accessible.name: "Новые сообщения: вниз"
                onClicked: page.scrollToBottom()
                contentItem: Row {
                    spacing: HvTheme.spacing.small
                    HvIcon { name: "arrow_downward"; size: 16; color: HvTheme.textOnAccent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: newMessagesButton.text
                        color: HvTheme.textOnAccent
                        font: HvTheme.labelMedium
                    }
                }
                background: Rectangle {
                    radius: height / 2
                    color: HvTheme.primary
                    border.width: newMessagesButton.visualFocus ? 2 : 0
                    border.color: HvTheme.lightViolet
                }
            }
        }

        // Older messages.
        Item {
            Layout.fillWidth: true
            implicitHeight: page.loaded && (page.holder.loadingOlder || page.holder.hasMore) ? 40 : 0
            visible: implicitHeight > 0
            BusyIndicator {
                objectName: "olderIndicator"
                anchors.centerIn: parent
                visible: page.loaded && page.holder.loadingOlder
                running: visible
                width: 24
                height: 24
                padding: HvTheme.spacing.tiny
            }
            HvTextButton {
                objectName: "loadOlderButton"
                anchors.centerIn: parent
                visible: page.loaded && !page.holder.loadingOlder && page.holder.hasMore
                text: "Загрузить ранние сообщения"
                onClicked: actions.loadOlder()
            }
        }

        Text {
            objectName: "typingLine"
            visible: page.loaded && page.holder.typingName.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 2
            text: page.loaded ? page.holder.typingName + " печатает…" : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: HvTheme.mutedText
            font: HvTheme.bodySmall
        }

        Composer {
            id: composer
            objectName: "composer"
            Layout.fillWidth: true
            locked: page.locked
            sending: actions.sending
            replyUserName: page.replyUserName
            replying: page.replyKey.length > 0
            onCancelReply: page.clearReply()
            onTyping: page.holder.notifyTyping()
            onSendRequested: page.send()
            onEditLastRequested: page.editLastOwn()
        }
    }

    Menu {
        id: messageMenu
        objectName: "actionsMenu"
        property string key: ""
        property string userName: ""
        property string copyText: ""
        property string editText: ""
        property bool canEdit: false
        property bool canDelete: false
        MenuItem {
            objectName: "replyItem"
            text: "Ответить"
            onTriggered: page.setReply(messageMenu.key, messageMenu.userName)
        }
        MenuItem {
            objectName: "copyItem"
            text: "Копировать"
            enabled: messageMenu.copyText.length > 0
            onTriggered: ChatText.copy(messageMenu.copyText)
        }
        MenuItem {
            objectName: "editItem"
            text: "Изменить"
            visible: messageMenu.canEdit
            height: visible ? implicitHeight : 0
            onTriggered: page.openEdit(messageMenu.key, messageMenu.editText)
        }
        MenuItem {
            objectName: "deleteItem"
            text: "Удалить"
            visible: messageMenu.canDelete
            height: visible ? implicitHeight : 0
            onTriggered: page.openDelete(messageMenu.key)
        }
    }

    // The dialogs and sheets are made on first use: opening the room pays for none of them.
    Loader {
        id: editDialog
        active: false
        sourceComponent: EditMessageDialog {
            onSaveRequested: (key, text) => actions.edit(key, text)
            // The keyboard goes back to where the member writes.
            onClosed: composer.focusField()
        }
    }
    Loader {
        id: deleteDialog
        active: false
        sourceComponent: DeleteMessageDialog {
            onConfirmed: (key) => actions.remove(key)
            // The keyboard goes back to where the member writes.
            onClosed: composer.focusField()
        }
    }
    Loader {
        id: memberSheet
        active: false
        sourceComponent: MemberSheet {
            members: actions.members
            onActionChosen: (userId, action) => actions.memberAction(userId, action)
        }
    }
    Loader {
        id: keyDialog
        active: false
        sourceComponent: RoomKeyDialog {
            onSaveRequested: (text) => actions.saveKey(text)
            onCreateRequested: actions.createKey()
            onForgetRequested: actions.forgetKey()
            // The keyboard goes back to where the member writes.
            onClosed: composer.focusField()
        }
    }
    Loader {
        id: pulseSheet
        active: false
        sourceComponent: PulseSheet {
            holder: page.holder
            onNotice: (text) => snack.show(text)
        }
    }
    HvSnackBar {
        id: snack
        objectName: "snackBar"
    }
}
