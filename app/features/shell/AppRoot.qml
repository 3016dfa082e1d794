import QtQuick
import QtQuick.Controls
import Halvarn.App
import Halvarn.Shell

// The program's window: the root window with the program's screens in its slots, and the
// tray icon. The screens are given by URL: each module's types load on the screen's first
// use, so only the splash and the sign-in screen load before the first frame.
AppWindow {
    id: root

    loginScreen: "qrc:/qt/qml/Halvarn/Auth/LoginScreen.qml"
    accessScreen: "qrc:/qt/qml/Halvarn/Access/AccessScreen.qml"
    mainShell: "qrc:/qt/qml/Halvarn/Shell/MainShell.qml"
    inviteScreen: "qrc:/qt/qml/Halvarn/Invite/InviteScreen.qml"
    chatScreen: "qrc:/qt/qml/Halvarn/Chat/ChatScreen.qml"
    voiceScreen: "qrc:/qt/qml/Halvarn/Voice/VoiceRoomScreen.qml"

    // The unread count in the window's title, as in the taskbar and the tray.
    title: tray.unread > 0 ? "(" + tray.unread + ") Halvarn" : "Halvarn"

    TrayIcon {
        id: tray
        objectName: "trayIcon"
        // The shell's count: it shows only while the shell is home.
        unread: HvApp.home === HvApp.Shell ? (root.homeScreen as MainShell)?.unread ?? 0 : 0
        onActivated: HvApp.raiseWindowRequested()
    }
}
