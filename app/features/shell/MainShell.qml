import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Shell

// The home screen of a member with access: its sections and the navigation between them (a
// rail on wide windows, a bar on narrow ones, Ctrl+1… by their order). The sections come from
// one table, `destinations`, each loaded from its file like a pushed screen; they are all made
// at once and kept while the shell lives, and only the chosen one is shown. What a section
// opens goes to HvApp, the one route.
Item {
    id: shell
    objectName: "mainShell"

    property int currentIndex: 0
    // Whether the shell is on top (nothing pushed over it): its keys work only then.
    property bool active: true
    readonly property bool wide: width >= 900
    readonly property bool extended: width >= 1180
    readonly property int unread: unreadCount.count
    readonly property alias quickSwitcher: switcher

    // The sections, in the navigation's order: a new section is its module and one entry here.
    readonly property var destinations: [
        { label: "Чаты", icon: "chat_bubble_outline", selectedIcon: "forum",
          source: "qrc:/qt/qml/Halvarn/Rooms/RoomsScreen.qml" },
        { label: "Голос", icon: "mic_none", selectedIcon: "mic",
          source: "qrc:/qt/qml/Halvarn/Rooms/VoiceRoomsScreen.qml" },
        { label: "Сигналы", icon: "notifications_none", selectedIcon: "notifications",
          source: "qrc:/qt/qml/Halvarn/Profile/NotificationsScreen.qml" },
        { label: "Профиль", icon: "person_outline", selectedIcon: "person",
          source: "qrc:/qt/qml/Halvarn/Profile/ProfileScreen.qml" }
    ]

    // F5: the visible section loads again.
    function refreshSection() {
        const section = (sectionLoaders.itemAt(currentIndex) as Loader)?.item
        if (section && typeof section.refresh === "function")
            section.refresh()
    }

    UnreadCount {
        id: unreadCount
        auth: Providers.auth
        notifications: Providers.notifications
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ShellRail {
            objectName: "rail"
            visible: shell.wide
            Layout.fillHeight: true
            extended: shell.extended
            currentIndex: shell.currentIndex
            unread: shell.unread
            destinations: shell.destinations
            memberLine: Providers.auth ? Providers.auth.displayName : ""
            memberName: Providers.auth ? Providers.auth.name : ""
            memberAvatarUrl: Providers.auth ? Providers.auth.avatarUrl : ""
            onSelected: (index) => shell.currentIndex = index
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            StackLayout {
                id: stack
                objectName: "sections"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: shell.currentIndex

                Repeater {
                    id: sectionLoaders
                    model: shell.destinations
                    Loader {
                        required property var modelData
                        objectName: "section"
                        source: modelData.source
                    }
                }
            }

            CallBar {
                objectName: "callBar"
                Layout.fillWidth: true
                visible: call !== null
                call: Providers.liveCall
                onOpen: HvApp.openVoiceRoom(call.roomPublicId, call.roomName)
            }

            ShellBottomBar {
                objectName: "bottomBar"
                visible: !shell.wide
                Layout.fillWidth: true
                currentIndex: shell.currentIndex
                unread: shell.unread
                destinations: shell.destinations
                onSelected: (index) => shell.currentIndex = index
            }
        }
    }

    QuickSwitcher {
        id: switcher
        objectName: "quickSwitcher"
    }

    Shortcut {
        sequence: "F5"
        enabled: shell.active && !switcher.opened
        onActivated: shell.refreshSection()
    }
    Shortcut {
        sequence: "Ctrl+K"
        enabled: shell.active
        onActivated: switcher.opened ? switcher.close() : switcher.open()
    }
    Repeater {
        model: shell.destinations.length
        Item {
            id: sectionKey
            required property int index
            // Made apart from this file's scope, the key reaches the shell through its parent.
            readonly property MainShell owner: parent as MainShell
            Shortcut {
                sequence: "Ctrl+" + (sectionKey.index + 1)
                enabled: sectionKey.owner !== null && sectionKey.owner.active
                         && !sectionKey.owner.quickSwitcher.opened
                onActivated: sectionKey.owner.currentIndex = sectionKey.index
            }
        }
    }
}
