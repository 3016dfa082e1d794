import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// Stands in for a screen that is still to come (a chat, a voice room, an invitation): its
// title and a way back. Esc, Backspace and Alt+Left go back too.
Rectangle {
    id: page

    // "chat", "voice" or "invite".
    property string kind: "chat"
    property string roomPublicId
    property string roomName
    property string code
    property string key

    readonly property string title: kind === "invite" ? code : roomName

    function back() {
        if (StackView.view && StackView.view.depth > 1)
            StackView.view.pop()
    }

    color: HvTheme.background
    // The page takes the keyboard once it is shown, away from whatever was typed in before.
    StackView.onActivated: forceActiveFocus()

    Shortcut {
        sequences: ["Esc", "Backspace", "Alt+Left"]
        // On top, also while it is still sliding in.
        enabled: page.StackView.view !== null
                 && page.StackView.index === page.StackView.view.depth - 1
        onActivated: page.back()
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 6

        ToolButton {
            objectName: "backButton"
            implicitWidth: 44
            implicitHeight: 44
            onClicked: page.back()
            contentItem: HvIcon {
                name: "arrow_back"
                size: 22
                color: HvTheme.button.iconButtonColor
            }
            HvToolTip {
                visible: parent.hovered
                text: "Назад"
            }
        }
        Text {
            objectName: "title"
            Layout.fillWidth: true
            text: page.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: HvTheme.text
            font: HvTheme.appBarTitle
        }
    }

    HvEmpty {
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        icon: page.kind === "voice" ? "mic" : page.kind === "invite" ? "qr_code" : "forum"
        title: page.kind === "voice" ? "Голосовая комната"
             : page.kind === "invite" ? "Приглашение" : "Чат"
        subtitle: page.title
    }
}
