import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// One participant of the call: avatar, name, presence and, for moderators, "Кик". A ring
// around the avatar shows who is speaking.
Rectangle {
    id: tile

    required property string name
    required property string avatarUrl
    required property bool online
    required property bool kickable
    required property bool speaking
    signal kick()

    width: 132
    implicitHeight: column.implicitHeight + 24
    radius: HvTheme.radius.large
    color: HvTheme.raised
    border.color: tile.speaking ? HvTheme.online : HvTheme.line
    border.width: tile.speaking ? 2 : 1

    Column {
        id: column
        anchors.top: parent.top
        anchors.topMargin: HvTheme.spacing.large
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 16
        spacing: HvTheme.spacing.small

        Item {
            width: 56
            height: 56
            anchors.horizontalCenter: parent.horizontalCenter
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.color: HvTheme.online
                border.width: 2
                visible: tile.speaking
            }
            HvAvatar {
                anchors.centerIn: parent
                size: HvTheme.avatarSize.tile
                name: tile.name
                imageUrl: tile.avatarUrl
            }
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: HvTheme.text
            font: HvTheme.titleSmall
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.online ? "в комнате" : "нет связи"
            textFormat: Text.PlainText
            color: tile.online ? HvTheme.online : HvTheme.mutedText
            font: HvTheme.bodySmall
        }
        HvTextButton {
            objectName: "kickButton"
            visible: tile.kickable
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Кик"
            onClicked: tile.kick()
        }
    }
}
