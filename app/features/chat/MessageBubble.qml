import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Chat

// One message of the list: own messages on the right in violet, others' on the left with
// the author's avatar; the header (author, time, "изменено", lock), the quoted reply, the
// text (opened by the holder for end-to-end messages), the failed line, and the actions
// menu (its button, a right click, the context-menu key or Shift+F10).
FocusScope {
    id: row

    required property int index
    required property string key
    required property var messageId
    required property var userId
    required property string userName
    required property var avatarUrl
    required property var body
    required property var text
    required property int textState
    required property bool isE2e
    required property var createdAt
    required property var editedAt
    required property int status
    required property var error
    required property bool canEdit
    required property bool canDelete
    required property bool isMine
    required property var replyUserName
    required property var replyBody
    required property bool replyIsE2e
    required property bool grouped
    required property bool startsDay

    property ChatController holder

    signal replyRequested(string key, string userName)
    signal editRequested(string key, string text)
    signal deleteRequested(string key)
    signal retryRequested(string key)
    signal discardRequested(string key)
    // The screen's one actions menu, opened for this row at `anchor`.
    signal menuRequested(var row, var anchor)

    readonly property bool failed: status === ChatMessagesModel.Failed
    readonly property bool sending: status === ChatMessagesModel.Sending
    readonly property bool edited: editedAt !== undefined && editedAt !== null
    // The header's width past the author's name.
    readonly property real headerRest: timeHeader.implicitWidth + 6
        + (edited ? editedHeader.implicitWidth + 6 : 0) + (isE2e ? 18 : 0)
        + (sending ? sendingHeader.implicitWidth + 6 : 0)
    readonly property bool hasReply: replyUserName !== undefined && replyUserName !== null
    readonly property string shownText: textState === ChatMessagesModel.Plain ? (text ?? "") : ""
    // What a row without its text says instead.
    readonly property string sealedText: textState === ChatMessagesModel.Decrypting ? "Расшифровка…"
        : textState === ChatMessagesModel.Locked ? "Зашифровано" : "Зашифровано · ключ не подходит"
    readonly property string timeText: createdAt ? ChatText.timeLabel(createdAt) : ""
    // The text to start an edit from: the opened text of an end-to-end message when known.
    readonly property string editableText: isE2e ? shownText : (body ?? "")
    // The content's width before wrapping; the bubble takes it up to its maximum.
    readonly property real naturalWidth: Math.max(
        grouped ? groupedMeta.implicitWidth : authorText.implicitWidth + 6 + headerRest,
        // The loaded row's own property; qmllint takes a Loader's item for a plain QObject.
        quoteLoader.item ? quoteLoader.item.naturalWidth : 0, // qmllint disable type
        textState === ChatMessagesModel.Plain ? bodyText.implicitWidth + 1 : stateText.implicitWidth,
        failedLoader.item ? failedLoader.item.naturalWidth : 0,
        40)

    function openMenu() {
        menuRequested(row, actionsButton)
    }
    // The whole text to the clipboard (the menu's "Копировать").
    function copyText() {
        bodyText.selectAll()
        bodyText.copy()
        bodyText.deselect()
    }

    implicitHeight: column.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: (isMine ? "Вы" : userName) + ", " + timeText + ": "
                     + (textState === ChatMessagesModel.Plain ? shownText : sealedText)

    // An end-to-end text opens by itself: the model asks the holder when the row reads it.

    Keys.onMenuPressed: openMenu()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            openMenu()
            event.accepted = true
        }
    }

    Column {
        id: column
        width: parent.width
        topPadding: row.grouped ? 0 : HvTheme.spacing.small
        spacing: HvTheme.spacing.xsmall

        // Day separator, made only for the first message of a day.
        Loader {
            active: row.startsDay
            visible: active
            width: parent.width
            height: active ? 34 : 0
            sourceComponent: Item {
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: HvTheme.spacing.wide
                    anchors.rightMargin: HvTheme.spacing.wide
                    height: 1
                    color: HvTheme.line
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: dayText.implicitWidth + 20
                    height: dayText.implicitHeight + 8
                    radius: height / 2
                    color: HvTheme.background
                    border.color: HvTheme.line
                    Text {
                        id: dayText
                        objectName: "dayLabel"
                        anchors.centerIn: parent
                        text: row.createdAt ? ChatText.dayLabelOn(row.createdAt, ChatText.today) : ""
                        color: HvTheme.secondaryText
                        font: HvTheme.labelSmall
                    }
                }
            }
        }

        RowLayout {
            id: line
            width: parent.width
            layoutDirection: row.isMine ? Qt.RightToLeft : Qt.LeftToRight
            spacing: HvTheme.spacing.small

            Item { implicitWidth: 10; implicitHeight: 1 }

            // Avatar (others' messages; kept as a gap in a group).
            Item {
                visible: !row.isMine
                Layout.alignment: Qt.AlignTop
                implicitWidth: 28
                implicitHeight: 28
                HvAvatar {
                    visible: !row.grouped
                    anchors.fill: parent
                    name: row.userName
                    imageUrl: row.avatarUrl ?? ""
                    size: HvTheme.avatarSize.message
                }
            }

            // Others' messages: avatar, actions button, bubble. Own ones, laid out right to
            // left: the bubble, then the button after it.
            HvIconButton {
                id: actionsButton
                objectName: "actionsButton"
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 30
                implicitHeight: 30
                iconSize: 18
                iconName: "more_vert"
                toolTip: "Действия"
                opacity: hovered || row.activeFocus || hover.hovered ? 1 : 0.35
                onClicked: row.openMenu()
            }


            Item {
                id: bubble
                objectName: "bubble"
                Layout.maximumWidth: Math.min(560, line.width - 100)
                Layout.preferredWidth: Math.min(Layout.maximumWidth, row.naturalWidth + 24)
                implicitHeight: content.implicitHeight + 16

                BubbleBackground {
                    anchors.fill: parent
                    tailRight: row.isMine
                    color: row.isMine ? HvTheme.ownBubble : HvTheme.panel
                    borderWidth: row.activeFocus ? 2 : 1
                    borderColor: row.activeFocus ? HvTheme.lightViolet
                               : row.isMine ? HvTheme.withAlpha(HvTheme.primary, 0.45)
                               : HvTheme.withAlpha(HvTheme.textOnAccent, 0.08)
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: row.menuRequested(row, null)
                }
                // A grouped message shows its time on hover.
                HoverHandler { id: bubbleHover }
                HvToolTip {
                    visible: row.grouped && bubbleHover.hovered && row.timeText.length > 0
                    text: row.timeText
                }

                Column {
                    id: content
                    x: 12
                    y: 8
                    width: bubble.width - 24
                    spacing: HvTheme.spacing.xsmall

                    Row {
                        id: headerRow
                        visible: !row.grouped
                        spacing: HvTheme.spacing.small
                        Text {
                            id: authorText
                            objectName: "author"
                            text: row.isMine ? "Вы" : row.userName
                            textFormat: Text.PlainText
                            color: row.isMine ? HvTheme.lightViolet : HvTheme.text
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textSize.small
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            // Elided only when the widest bubble cannot hold the whole line.
                            width: Math.min(implicitWidth, Math.max(60, content.width - row.headerRest))
                        }
                        Text {
                            id: timeHeader
                            objectName: "time"
                            text: row.timeText
                            color: HvTheme.mutedText
                            font: HvTheme.labelSmall
                        }
                        Text {
                            id: editedHeader
                            objectName: "edited"
                            visible: row.edited
                            text: "изменено"
                            color: HvTheme.mutedText
                            font: HvTheme.labelSmall
                        }
                        HvIcon {
                            visible: row.isE2e
                            name: "lock"
                            size: HvTheme.iconSize.xsmall
                            color: HvTheme.accent
                        }
                        Text {
                            id: sendingHeader
                            objectName: "sendingMark"
                            visible: row.sending
                            text: "отправляется…"
                            color: HvTheme.mutedText
                            font: HvTheme.labelSmall
                        }
                    }

                    // Quoted reply, made only for replies.
                    Loader {
                        id: quoteLoader
                        active: row.hasReply
                        visible: active
                        width: item ? Math.min((item as Item).implicitWidth, content.width) : 0
                        sourceComponent: Row {
                            readonly property real naturalWidth: quote.implicitWidth + 11
                            spacing: HvTheme.spacing.medium
                            Rectangle {
                                width: 3
                                height: quote.height
                                radius: width / 2
                                color: HvTheme.primary
                            }
                            Text {
                                id: quote
                                objectName: "replyQuote"
                                width: Math.min(implicitWidth, content.width - 11)
                                text: (row.replyUserName ?? "") + ": "
                                      + (row.replyIsE2e ? "Зашифровано" : (row.replyBody ?? ""))
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: HvTheme.secondaryText
                                font: HvTheme.bodySmall
                            }
                        }
                    }

                    // Body.
                    TextEdit {
                        id: bodyText
                        objectName: "bodyText"
                        visible: row.textState === ChatMessagesModel.Plain
                        width: Math.min(implicitWidth, content.width)
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        persistentSelection: false
                        activeFocusOnPress: true
                        wrapMode: TextEdit.Wrap
                        // Rich text only where there is a link to open.
                        readonly property bool hasLink: /https?:\/\//i.test(row.shownText)
                        textFormat: hasLink ? TextEdit.RichText : TextEdit.PlainText
                        text: hasLink ? ChatText.linkified(row.shownText, HvTheme.lightViolet) : row.shownText
                        color: HvTheme.text
                        selectionColor: HvTheme.withAlpha(HvTheme.primary, 0.6)
                        selectedTextColor: HvTheme.text
                        font: HvTheme.bodyMedium
                        onLinkActivated: (link) => {
                            if (/^https?:\/\//i.test(link))
                                Qt.openUrlExternally(link)
                        }
                        HoverHandler {
                            enabled: bodyText.hasLink
                            cursorShape: bodyText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }
                    Text {
                        id: stateText
                        objectName: row.textState === ChatMessagesModel.Decrypting ? "decrypting" : "sealed"
                        visible: row.textState !== ChatMessagesModel.Plain
                        text: row.sealedText
                        color: row.textState === ChatMessagesModel.Decrypting ? HvTheme.mutedText : HvTheme.accent
                        font: row.textState === ChatMessagesModel.Decrypting ? HvTheme.bodySmall : HvTheme.bodyMedium
                    }

                    // A grouped message has no header; what it must still tell shows here:
                    // "изменено", the lock of an end-to-end message, a send under way.
                    Row {
                        id: groupedMeta
                        objectName: "groupedMeta"
                        visible: row.grouped && (row.edited || row.isE2e || row.sending)
                        spacing: HvTheme.spacing.small
                        Text {
                            objectName: "groupedEdited"
                            visible: row.edited
                            text: "изменено"
                            color: HvTheme.mutedText
                            font: HvTheme.labelSmall
                        }
                        HvIcon {
                            objectName: "groupedLock"
                            visible: row.isE2e
                            name: "lock"
                            size: HvTheme.iconSize.xsmall
                            color: HvTheme.accent
                        }
                        Text {
                            visible: row.sending
                            text: "отправляется…"
                            color: HvTheme.mutedText
                            font: HvTheme.labelSmall
                        }
                    }

                    // Failed send, made only for a failed message.
                    Loader {
                        id: failedLoader
                        active: row.failed
                        visible: active
                        width: content.width
                        sourceComponent: RowLayout {
                            objectName: "failedLine"
                            readonly property real naturalWidth: failedText.implicitWidth + 190
                            spacing: HvTheme.spacing.xsmall
                            HvIcon { name: "error_outline"; size: 14; color: HvTheme.error }
                            Text {
                                id: failedText
                                Layout.fillWidth: true
                                text: row.error && row.error.length > 0 ? row.error : "Не отправлено"
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: HvTheme.error
                                font: HvTheme.bodySmall
                            }
                            HvTextButton {
                                objectName: "retryButton"
                                text: "Повторить"
                                implicitHeight: 30
                                leftPadding: HvTheme.spacing.medium
                                rightPadding: HvTheme.spacing.medium
                                font.pixelSize: HvTheme.textSize.small
                                onClicked: row.retryRequested(row.key)
                            }
                            HvTextButton {
                                objectName: "discardButton"
                                text: "Удалить"
                                implicitHeight: 30
                                leftPadding: HvTheme.spacing.medium
                                rightPadding: HvTheme.spacing.medium
                                font.pixelSize: HvTheme.textSize.small
                                onClicked: row.discardRequested(row.key)
                            }
                        }
                    }
                }
            }

            Item { Layout.fillWidth: true; implicitHeight: 1 }
        }
    }

    HoverHandler { id: hover }
}
