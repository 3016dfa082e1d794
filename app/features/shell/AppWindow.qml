import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.App

ApplicationWindow {
    id: window
    width: 1280
    height: 800
    x: 10
    y: 10
    // The host shows the window once its first frame is drawn.
    visible: false
    title: "Halvarn"
    color: HvTheme.background
    font.family: HvTheme.bodyFamily
    Material.theme: Material.Dark
    Material.primary: HvTheme.primary
    Material.accent: HvTheme.primary
    Material.background: HvTheme.background
    Material.foreground: HvTheme.text

    // The screens the root routes to, set by their areas. Until a home screen is set the
    // splash stands in for it; a push of a screen that is not set is skipped.
    property Component loginScreen: null
    property Component accessScreen: null
    property Component mainShell: null
    property Component inviteScreen: null  // given code and key (empty: none)
    property Component chatScreen: null    // given roomPublicId and roomName
    property Component voiceScreen: null   // given roomPublicId and roomName

    readonly property alias navigator: navigator

    Component {
        id: splash
        Splash {}
    }

    StackView {
        id: navigator
        anchors.fill: parent
        // The home screen sits at the bottom: changing it keeps the screens pushed on top.
        initialItem: Loader {
            objectName: "home"
            sourceComponent: {
                switch (HvApp.home) {
                case HvApp.Login:
                    return window.loginScreen ?? splash
                case HvApp.Access:
                    return window.accessScreen ?? splash
                case HvApp.Shell:
                    return window.mainShell ?? splash
                default:
                    return splash
                }
            }
        }
    }

    Connections {
        target: HvApp
        function onOpenInviteRequested(code, key) {
            if (window.inviteScreen)
                navigator.push(window.inviteScreen, { code: code, key: key })
        }
        function onOpenChatRequested(roomPublicId, roomName) {
            if (window.chatScreen)
                navigator.push(window.chatScreen, { roomPublicId: roomPublicId, roomName: roomName })
        }
        function onOpenVoiceRoomRequested(roomPublicId, roomName) {
            if (window.voiceScreen)
                navigator.push(window.voiceScreen, { roomPublicId: roomPublicId, roomName: roomName })
        }
        function onReplaceWithRoomRequested(roomType, roomPublicId, roomName) {
            const screen = roomType === "voice" ? window.voiceScreen : window.chatScreen
            if (!screen)
                return
            const properties = { roomPublicId: roomPublicId, roomName: roomName }
            if (navigator.depth > 1)
                navigator.replace(screen, properties)
            else
                navigator.push(screen, properties)
        }
        function onRaiseWindowRequested() {
            if (window.visibility === Window.Minimized)
                window.showNormal()
            window.raise()
            window.requestActivate()
        }
    }
}
