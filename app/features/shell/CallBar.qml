import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Voice

// The call that goes on while its page is closed: the room's name, the microphone switch and
// "Выйти". A click elsewhere on the bar opens the room's page again.
Rectangle {
    id: bar

    // The voice holder of the running call.
    property VoiceController call
    signal open()

    VoiceRoomActions {
        id: actions
        holder: bar.call
    }

    implicitHeight: 56
    color: HvTheme.withAlpha(HvTheme.online, 0.12)
    border.color: HvTheme.withAlpha(HvTheme.online, 0.35)
    border.width: 1

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: bar.open()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: HvTheme.spacing.xxlarge
        anchors.rightMargin: HvTheme.spacing.large
        spacing: HvTheme.spacing.regular

        HvStatusDot {
            size: HvTheme.statusDot.large
            color: bar.call && bar.call.connected ? HvTheme.online : HvTheme.mutedText
        }
        Column {
            Layout.fillWidth: true
            spacing: HvTheme.spacing.tiny
            Text {
                width: parent.width
                text: bar.call && bar.call.connected ? "В голосе" : "Подключение…"
                textFormat: Text.PlainText
                color: HvTheme.online
                font: HvTheme.labelSmall
            }
            Text {
                objectName: "callRoomName"
                width: parent.width
                text: bar.call ? bar.call.roomName : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: HvTheme.text
                font: HvTheme.titleSmall
            }
        }
        ToolButton {
            id: muteButton
            objectName: "callMuteButton"
            implicitWidth: 44
            implicitHeight: 44
            enabled: bar.call !== null && bar.call.connected
            onClicked: actions.toggleMute()
            contentItem: HvIcon {
                name: bar.call && bar.call.muted ? "mic_off" : "mic"
                size: HvTheme.iconSize.xlarge
                color: bar.call && bar.call.muted ? HvTheme.error : HvTheme.text
            }
            HvToolTip {
                visible: muteButton.hovered
                text: bar.call && bar.call.muted ? "Микрофон выкл" : "Микрофон вкл"
            }
        }
        Button {
            objectName: "callLeaveButton"
            text: "Выйти"
            flat: true
            font.capitalization: Font.MixedCase
            font.weight: Font.DemiBold
            Material.foreground: HvTheme.error
            onClicked: actions.leave()
        }
    }
}
