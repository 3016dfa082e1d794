import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Chat

// The room's members as they were when the sheet opened, with the moderation menu where
// the member may act, else the online dot.
HvBottomSheet {
    id: sheet

    property ChatMembersModel members

    signal actionChosen(var userId, int action)

    objectName: "memberSheet"

    ListView {
        id: list
        objectName: "memberList"
        anchors.fill: parent
        clip: true
        model: sheet.members
        activeFocusOnTab: true
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Участники"

        header: HvSectionTitle {
            width: ListView.view.width
            leftPadding: HvTheme.spacing.wide
            rightPadding: HvTheme.spacing.wide
            bottomPadding: HvTheme.spacing.regular
            title: "Участники"
            subtitle: ChatText.membersLine(ListView.view.count)
        }

        delegate: ItemDelegate {
            id: memberRow
            required property var userId
            required property string name
            required property string avatarUrl
            required property string roleLabel
            required property bool muted
            required property bool online
            required property bool moderatable

            width: ListView.view.width
            height: 60
            leftPadding: HvTheme.spacing.wide
            rightPadding: HvTheme.spacing.large
            Accessible.name: name + ", " + roleLabel + (muted ? ", мут" : "")
            background: Rectangle {
                color: memberRow.hovered || memberRow.visualFocus ? HvTheme.withAlpha(HvTheme.text, 0.05) : "transparent"
            }
            Keys.onMenuPressed: if (moderatable) menu.popup(menuButton, 0, menuButton.height)
            onClicked: if (moderatable) menu.popup(menuButton, 0, menuButton.height)

            contentItem: RowLayout {
                spacing: HvTheme.spacing.large
                HvAvatar {
                    name: memberRow.name
                    imageUrl: memberRow.avatarUrl
                    size: HvTheme.avatarSize.member
                }
                Column {
                    Layout.fillWidth: true
                    spacing: HvTheme.spacing.tiny
                    Text {
                        width: parent.width
                        text: memberRow.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: HvTheme.text
                        font: HvTheme.titleSmall
                    }
                    Text {
                        objectName: "roleLine"
                        width: parent.width
                        text: memberRow.roleLabel + (memberRow.muted ? " · мут" : "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: HvTheme.mutedText
                        font: HvTheme.bodySmall
                    }
                }
                HvIconButton {
                    id: menuButton
                    objectName: "memberMenuButton"
                    visible: memberRow.moderatable
                    iconName: "more_vert"
                    toolTip: "Действия"
                    onClicked: menu.popup(menuButton, 0, menuButton.height)
                }
                Rectangle {
                    objectName: "onlineDot"
                    visible: !memberRow.moderatable
                    Layout.rightMargin: 10
                    width: 9
                    height: 9
                    radius: 4.5
                    color: memberRow.online ? HvTheme.online : HvTheme.mutedText
                }
            }

            Menu {
                id: menu
                MenuItem {
                    objectName: "muteItem"
                    text: memberRow.muted ? "Снять мут" : "Мут 60 минут"
                    onTriggered: sheet.actionChosen(memberRow.userId, memberRow.muted ? ChatScreenActions.Unmute
                                                                              : ChatScreenActions.Mute)
                }
                MenuItem {
                    objectName: "kickItem"
                    text: "Исключить"
                    onTriggered: sheet.actionChosen(memberRow.userId, ChatScreenActions.Kick)
                }
                MenuItem {
                    objectName: "banItem"
                    text: "Забанить"
                    onTriggered: sheet.actionChosen(memberRow.userId, ChatScreenActions.Ban)
                }
            }
        }
    }
}
