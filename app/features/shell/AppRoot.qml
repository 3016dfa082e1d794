import QtQuick
import QtQuick.Controls
import Halvarn.App
import Halvarn.Auth
import Halvarn.Access
import Halvarn.Shell
import Halvarn.Voice

// The program's window: the root window with the program's screens in its slots, and the
// tray icon. Screens still to come (chat, invitation) open as a placeholder.
AppWindow {
    id: root

    // A voice room; given roomPublicId and roomName.
    property Component voiceScreen: Component {
        VoiceRoomScreen { objectName: "voiceRoomScreen" }
    }

    loginScreen: Component {
        LoginScreen { objectName: "loginScreen" }
    }
    accessScreen: Component {
        AccessScreen { objectName: "accessScreen" }
    }
    mainShell: Component {
        MainShell {
            objectName: "mainShell"
            active: root.navigator.depth === 1
            onOpenChat: (roomPublicId, roomName) => root.navigator.push(
                root.chatScreen, { roomPublicId: roomPublicId, roomName: roomName })
            onOpenVoiceRoom: (roomPublicId, roomName) => root.navigator.push(
                root.voiceScreen, { roomPublicId: roomPublicId, roomName: roomName })
            onOpenInvite: (codeOrLink, key) => root.navigator.push(
                root.inviteScreen, { code: codeOrLink, key: key })
        }
    }
    inviteScreen: Component {
        PlaceholderPage { kind: "invite" }
    }
    chatScreen: Component {
        PlaceholderPage { kind: "chat" }
    }

    UnreadCount {
        id: unreadCount
        auth: Providers.auth
        notifications: Providers.notifications
    }
    TrayIcon {
        objectName: "trayIcon"
        unread: HvApp.home === HvApp.Shell ? unreadCount.count : 0
        onActivated: HvApp.raiseWindowRequested()
    }
}
