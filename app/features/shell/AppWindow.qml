import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.App

ApplicationWindow {
    id: window
    width: 1280
    height: 800
    // The narrowest layout of the screens, and room for a dialog or the pulse sheet.
    minimumWidth: 360
    minimumHeight: 480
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

    // The screens the root routes to, set by their areas: a Component, or the URL of the
    // screen's file, made into one on first use so that its module loads only then. Until a
    // home screen is set the splash stands in for it; a push of a screen that is not set is
    // skipped.
    property var loginScreen: null
    property var accessScreen: null
    property var mainShell: null
    property var inviteScreen: null  // given code and key (empty: none)
    property var chatScreen: null    // given roomPublicId and roomName
    property var voiceScreen: null   // given roomPublicId and roomName

    readonly property alias navigator: navigator
    // The home screen shown (null while the splash stands in).
    readonly property Item homeScreen: home.item as Item

    // The components made from URLs, by URL.
    property var madeComponents: ({})

    function component(screen) {
        if (typeof screen !== "string")
            return screen
        const url = String(screen)
        let made = madeComponents[url]
        if (!made) {
            made = Qt.createComponent(url)
            if (made.status === Component.Error)
                console.warn(made.errorString())
            madeComponents[url] = made
        }
        return made
    }

    Component {
        id: splash
        Splash {}
    }

    StackView {
        id: navigator
        anchors.fill: parent
        // The home screen sits at the bottom: changing it keeps the screens pushed on top.
        initialItem: Loader {
            id: home
            objectName: "home"
            // A home screen with an `active` property learns whether it is on top (nothing
            // pushed over it): its keys work only then. Home screens share no type, so the
            // property is looked up by name.
            onLoaded: {
                if ("active" in item)
                    item["active"] = Qt.binding(() => navigator.depth === 1)
            }
            sourceComponent: {
                switch (HvApp.home) {
                case HvApp.Login:
                    return window.component(window.loginScreen) ?? splash
                case HvApp.Access:
                    return window.component(window.accessScreen) ?? splash
                case HvApp.Shell:
                    return window.component(window.mainShell) ?? splash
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
                navigator.push(window.component(window.inviteScreen), { code: code, key: key })
        }
        function onOpenChatRequested(roomPublicId, roomName) {
            if (window.chatScreen)
                navigator.push(window.component(window.chatScreen), { roomPublicId: roomPublicId, roomName: roomName })
        }
        function onOpenVoiceRoomRequested(roomPublicId, roomName) {
            if (window.voiceScreen)
                navigator.push(window.component(window.voiceScreen), { roomPublicId: roomPublicId, roomName: roomName })
        }
        function onReplaceWithRoomRequested(roomType, roomPublicId, roomName) {
            const screen = window.component(roomType === "voice" ? window.voiceScreen : window.chatScreen)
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
