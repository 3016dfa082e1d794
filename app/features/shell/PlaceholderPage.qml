import QtQuick
import QtQuick.Controls
import Halvarn.Elements

// Stands in for a screen that is still to come (a chat, a voice room, an invitation): its
// title and a way back, by the back button or the page's keys.
HvPage {
    id: page

    // "chat", "voice" or "invite".
    property string kind: "chat"
    property string roomPublicId
    property string roomName
    property string code
    property string key

    title: kind === "invite" ? code : roomName
    // The page takes the keyboard once it is shown, away from whatever was typed in before.
    StackView.onActivated: forceActiveFocus()

    HvEmpty {
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 48)
        icon: page.kind === "voice" ? "mic" : page.kind === "invite" ? "qr_code" : "forum"
        title: page.kind === "voice" ? "Голосовая комната"
             : page.kind === "invite" ? "Приглашение" : "Чат"
        subtitle: page.title
    }
}
