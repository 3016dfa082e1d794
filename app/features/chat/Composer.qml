import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// The composer: the reply strip, the text field (1 to 5 lines, at most 4000 characters,
// a paste cut to what fits) and the send button, and the hint line. Enter sends and
// Shift+Enter starts a new line, as the hint says.
Item {
    id: composer

    property bool locked: false
    property bool sending: false
    property string replyUserName: ""
    // A reply is being written (its author's name may be empty: the strip shows all the same).
    property bool replying: false
    property alias text: field.text
    readonly property int maxLength: PasteLimit.messageLimit

    signal cancelReply()
    signal typing()
    signal sendRequested()
    signal editLastRequested()

    function clear() {
        // A programmatic clear is not typing: no typing signal goes out for it.
        clearing = true
        field.input.clear()
        clearing = false
    }
    // Text put back (a draft) is not typing either.
    function restore(text) {
        clearing = true
        field.text = text
        field.input.cursorPosition = field.input.length
        clearing = false
    }
    function focusField() {
        if (!locked)
            field.input.forceActiveFocus()
    }
    property bool clearing: false

    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        leftPadding: HvTheme.spacing.xxlarge
        rightPadding: HvTheme.spacing.xxlarge
        bottomPadding: HvTheme.spacing.regular
        spacing: HvTheme.spacing.small

        // Reply strip.
        Rectangle {
            objectName: "replyStrip"
            visible: composer.replying
            width: column.width - 32
            height: 38
            radius: HvTheme.radius.small
            color: HvTheme.withAlpha(HvTheme.primary, 0.12)
            border.color: HvTheme.withAlpha(HvTheme.primary, 0.3)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: HvTheme.spacing.large
                anchors.rightMargin: HvTheme.spacing.tiny
                spacing: HvTheme.spacing.medium
                HvIcon { name: "reply"; size: 18; color: HvTheme.lightViolet }
                Text {
                    Layout.fillWidth: true
                    text: composer.replyUserName.length > 0 ? "Ответ " + composer.replyUserName : "Ответ"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: HvTheme.text
                    font: HvTheme.bodySmall
                }
                HvIconButton {
                    objectName: "cancelReplyButton"
                    implicitWidth: 34
                    implicitHeight: 34
                    iconSize: 18
                    iconName: "close"
                    toolTip: "Отменить ответ"
                    onClicked: composer.cancelReply()
                }
            }
        }

        RowLayout {
            width: column.width - 32
            spacing: HvTheme.spacing.medium

            HvTextArea {
                id: field
                Layout.fillWidth: true
                input.objectName: "composerField"
                hint: composer.locked ? "Сначала разблокируйте ключ E2E" : "Написать в комнату…"
                // The message's text style, as its bubble will show it.
                font: HvTheme.bodyMedium
                verticalPadding: HvTheme.textField.areaVerticalPadding
                maximumLines: 5
                // At most 4000 characters as the service counts them.
                maximumLength: composer.maxLength
                count: PasteLimit.CodePoints
                enter: HvTextArea.Accepts
                enabled: !composer.locked
                opacity: composer.locked ? 0.6 : 1

                onTextChanged: if (!composer.clearing && text.length > 0) composer.typing()
                onAccepted: if (!composer.sending) composer.sendRequested()
                onKeyPressed: (event) => {
                    if (event.key === Qt.Key_Up && field.input.length === 0) {
                        composer.editLastRequested()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Escape && composer.replying) {
                        composer.cancelReply()
                        event.accepted = true
                    }
                }
            }

            RoundButton {
                id: sendButton
                objectName: "sendButton"
                Layout.alignment: Qt.AlignBottom
                implicitWidth: 46
                implicitHeight: 46
                enabled: !composer.locked && !composer.sending
                onClicked: composer.sendRequested()
                Accessible.name: "Отправить"
                contentItem: Item {
                    HvIcon {
                        anchors.centerIn: parent
                        visible: !composer.sending
                        name: "send"
                        size: HvTheme.iconSize.large
                        color: HvTheme.textOnAccent
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: composer.sending
                        running: visible
                        width: 22
                        height: 22
                        padding: HvTheme.spacing.tiny
                        Material.accent: HvTheme.textOnAccent
                    }
                }
                background: Rectangle {
                    radius: width / 2
                    color: sendButton.enabled ? (sendButton.hovered ? Qt.lighter(HvTheme.primary, 1.08) : HvTheme.primary)
                                              : HvTheme.withAlpha(HvTheme.primary, 0.35)
                    border.width: sendButton.visualFocus ? 2 : 0
                    border.color: HvTheme.lightViolet
                }
                HvToolTip {
                    visible: sendButton.hovered
                    text: "Отправить"
                }
            }
        }

        Text {
            objectName: "hintLine"
            text: "Enter — отправить · Shift+Enter — новая строка"
            color: HvTheme.mutedText
            font: HvTheme.labelSmall
        }
    }
}
