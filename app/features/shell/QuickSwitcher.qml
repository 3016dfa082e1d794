import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Shell

// Ctrl+K: a search over the text and voice rooms. Up and Down choose, Enter opens the
// chosen room as a tap on its tile would, Esc closes.
Popup {
    id: switcher

    readonly property alias model: rooms

    // Opens the row `row`, as a tap would.
    function choose(row) {
        const room = rooms.get(row)
        if (!room.publicId)
            return
        close()
        if (room.kind === "voice")
            HvApp.openVoiceRoom(room.publicId, room.name)
        else
            HvApp.openChat(room.publicId, room.name)
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(560, (parent ? parent.width : 560) - 48)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round(parent.height * 0.16) : 0
    padding: HvTheme.spacing.xlarge

    onAboutToShow: {
        search.text = ""
        list.currentIndex = 0
    }
    // The field takes the keys at once, so that nothing typed during the opening is lost.
    onVisibleChanged: if (visible) search.input.forceActiveFocus()
    onOpened: search.input.forceActiveFocus()

    Overlay.modal: Rectangle {
        color: HvTheme.withAlpha(HvTheme.background, 0.6)
    }

    background: Rectangle {
        radius: HvTheme.dialog.radius
        color: HvTheme.dialog.color
        border.color: HvTheme.line
        border.width: 1
    }

    QuickSwitcherModel {
        id: rooms
        textRooms: Providers.rooms ? Providers.rooms.model : null
        voiceRooms: Providers.voiceRooms ? Providers.voiceRooms.model : null
        filter: search.text
        onCountChanged: {
            if (list.currentIndex >= count || list.currentIndex < 0)
                list.currentIndex = count > 0 ? 0 : -1
        }
    }

    contentItem: ColumnLayout {
        spacing: HvTheme.spacing.regular

        HvTextField {
            id: search
            objectName: "quickSwitcherSearch"
            Layout.fillWidth: true
            hint: "Найти комнату"
            leadingIcon: "search"
            leadingIconFollowsFocus: false
            fieldHeight: 46
            onAccepted: switcher.choose(list.currentIndex)
            // The field leaves Up and Down alone: they choose in the list.
            Keys.onUpPressed: list.decrementCurrentIndex()
            Keys.onDownPressed: list.incrementCurrentIndex()
        }

        ListView {
            id: list
            objectName: "quickSwitcherList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 6 * 52)
            visible: rooms.count > 0
            clip: true
            model: rooms
            keyNavigationWraps: true
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row
                required property int index
                required property string kind
                required property string name
                required property string topic
                required property bool isE2e

                width: ListView.view.width
                height: 52
                focusPolicy: Qt.NoFocus
                highlighted: ListView.isCurrentItem
                onClicked: switcher.choose(index)
                onHoveredChanged: if (hovered) ListView.view.currentIndex = index

                background: Rectangle {
                    radius: HvTheme.radius.small
                    color: row.highlighted ? HvTheme.withAlpha(HvTheme.primary, 0.22)
                                           : "transparent"
                }
                contentItem: RowLayout {
                    spacing: HvTheme.spacing.large
                    HvIcon {
                        name: row.kind === "voice" ? "mic" : "forum"
                        size: HvTheme.iconSize.large
                        color: row.highlighted ? HvTheme.lightViolet : HvTheme.mutedText
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: HvTheme.spacing.hairline
                        Text {
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: HvTheme.text
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textSize.body
                            font.weight: Font.Medium
                        }
                        Text {
                            visible: row.topic.length > 0
                            Layout.fillWidth: true
                            text: row.topic
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: HvTheme.mutedText
                            font.family: HvTheme.bodyFamily
                            font.pixelSize: HvTheme.textSize.caption
                        }
                    }
                    HvIcon {
                        visible: row.isE2e
                        name: "lock"
                        size: HvTheme.iconSize.small
                        color: HvTheme.mutedText
                    }
                    Text {
                        text: row.kind === "voice" ? "Голос" : "Чат"
                        textFormat: Text.PlainText
                        color: HvTheme.mutedText
                        font.family: HvTheme.bodyFamily
                        font.pixelSize: HvTheme.textSize.caption
                        font.letterSpacing: 0.4
                    }
                }
            }
        }

        Text {
            objectName: "quickSwitcherEmpty"
            visible: rooms.count === 0
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            horizontalAlignment: Text.AlignHCenter
            text: search.text.trim().length > 0 ? "Ничего не найдено" : "Комнат пока нет"
            textFormat: Text.PlainText
            color: HvTheme.secondaryText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.label
        }

        Text {
            Layout.fillWidth: true
            text: "↑↓ — выбрать · Enter — открыть · Esc — закрыть"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            color: HvTheme.mutedText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.footnote
            font.letterSpacing: 0.3
        }
    }
}
