import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Rooms
import Halvarn.Profile
import Halvarn.Shell

// The home screen of a member with access: the four sections and the navigation between
// them (a rail on wide windows, a bar on narrow ones). The sections are all made at once
// and kept while the shell lives; only the chosen one is shown. What the sections open goes
// out through the shell's signals to HvApp, the one route.
Item {
    id: shell
    objectName: "mainShell"

    property int currentIndex: 0
    // Whether the shell is on top (nothing pushed over it): its keys work only then.
    property bool active: true
    readonly property bool wide: width >= 900
    readonly property bool extended: width >= 1180
    readonly property int unread: unreadCount.count
    readonly property var sections: [rooms, voiceRooms, notifications, profile]
    readonly property alias quickSwitcher: switcher

    signal openChat(string roomPublicId, string roomName)
    signal openVoiceRoom(string roomPublicId, string roomName)
    signal openInvite(string codeOrLink, string key)

    onOpenChat: (roomPublicId, roomName) => HvApp.openChat(roomPublicId, roomName)
    onOpenVoiceRoom: (roomPublicId, roomName) => HvApp.openVoiceRoom(roomPublicId, roomName)
    onOpenInvite: (codeOrLink, key) => HvApp.openInvite(codeOrLink, key)

    readonly property var destinations: [
        { label: "Чаты", icon: "chat_bubble_outline", selectedIcon: "forum" },
        { label: "Голос", icon: "mic_none", selectedIcon: "mic" },
        { label: "Сигналы", icon: "notifications_none", selectedIcon: "notifications" },
        { label: "Профиль", icon: "person_outline", selectedIcon: "person" }
    ]

    // F5: the visible section loads again.
    function refreshSection() {
        const section = sections[currentIndex]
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

                RoomsScreen {
                    id: rooms
                    onOpenChat: (roomPublicId, roomName) => shell.openChat(roomPublicId, roomName)
                    onOpenVoiceRoom: (roomPublicId, roomName) => shell.openVoiceRoom(roomPublicId, roomName)
                    onOpenInvite: (codeOrLink, key) => shell.openInvite(codeOrLink, key)
                }
                VoiceRoomsScreen {
                    id: voiceRooms
                    onOpenChat: (roomPublicId, roomName) => shell.openChat(roomPublicId, roomName)
                    onOpenVoiceRoom: (roomPublicId, roomName) => shell.openVoiceRoom(roomPublicId, roomName)
                    onOpenInvite: (codeOrLink, key) => shell.openInvite(codeOrLink, key)
                }
                NotificationsScreen {
                    id: notifications
                    onOpenChat: (roomPublicId, roomName) => shell.openChat(roomPublicId, roomName)
                    onOpenVoiceRoom: (roomPublicId, roomName) => shell.openVoiceRoom(roomPublicId, roomName)
                    onOpenInvite: (codeOrLink, key) => shell.openInvite(codeOrLink, key)
                }
                ProfileScreen {
                    id: profile
                    onOpenChat: (roomPublicId, roomName) => shell.openChat(roomPublicId, roomName)
                    onOpenVoiceRoom: (roomPublicId, roomName) => shell.openVoiceRoom(roomPublicId, roomName)
                    onOpenInvite: (codeOrLink, key) => shell.openInvite(codeOrLink, key)
                }
            }

            CallBar {
                objectName: "callBar"
                Layout.fillWidth: true
                visible: call !== null
                call: Providers.liveCall
                onOpen: shell.openVoiceRoom(call.roomPublicId, call.roomName)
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
        onOpenChat: (roomPublicId, roomName) => shell.openChat(roomPublicId, roomName)
        onOpenVoiceRoom: (roomPublicId, roomName) => shell.openVoiceRoom(roomPublicId, roomName)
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
        model: 4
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
