import QtQuick
import QtQuick.Controls
import Halvarn.App
import Halvarn.Shell

// The program's window: the root window, whose screens come from HvApp's table by URL (each
// module's types load on the screen's first use, so only the splash and the sign-in screen
// load before the first frame), and the tray icon.
AppWindow {
    id: root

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
