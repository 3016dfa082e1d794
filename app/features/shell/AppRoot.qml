import QtQuick
import QtQuick.Controls
import Halvarn.App
import Halvarn.Auth
import Halvarn.Access
import Halvarn.Shell
import Halvarn.Voice
import Halvarn.Chat
import Halvarn.Invite

// The program's window: the root window with the program's screens in its slots, and the
// tray icon.
AppWindow {
    id: root

    voiceScreen: Component {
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
            onOpenChat: (roomPublicId, roomName) => HvApp.openChat(roomPublicId, roomName)
            onOpenVoiceRoom: (roomPublicId, roomName) => HvApp.openVoiceRoom(roomPublicId, roomName)
            onOpenInvite: (codeOrLink, key) => HvApp.openInvite(codeOrLink, key)
        }
    }
    inviteScreen: Component {
        InviteScreen { objectName: "inviteScreen" }
    }
    chatScreen: Component {
        ChatScreen { objectName: "chatScreen" }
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
