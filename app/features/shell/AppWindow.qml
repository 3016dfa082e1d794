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

    // Stand-ins for screens, by HvApp.Screen value: a Component or a URL used instead of the
    // screen's own file (HvApp.screenUrl), for tests that route without the real screens.
    property var screenOverrides: ({})

    readonly property alias navigator: navigator
    // The home screen shown (null while the splash stands in).
    readonly property Item homeScreen: home.item as Item

    // The components made from URLs, by URL: a screen's module loads on its first use.
    property var madeComponents: ({})

    // The component of `screen`, or null when its file does not load.
    function screenComponent(screen) {
        const given = screenOverrides[screen]
        if (given !== undefined && typeof given !== "string")
            return given
        const url = given !== undefined ? given : String(HvApp.screenUrl(screen))
        let made = madeComponents[url]
        if (!made) {
            made = Qt.createComponent(url)
            if (made.status === Component.Error)
                console.warn(made.errorString())
            madeComponents[url] = made
        }
        return made.status === Component.Error ? null : made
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
            sourceComponent: HvApp.home === HvApp.Splash ? splash
                                                         : window.screenComponent(HvApp.home) ?? splash
        }
    }

    Connections {
        target: HvApp
        function onOpenRequested(screen, properties, replaceTop) {
            const component = window.screenComponent(screen)
            if (!component)
                return
            if (replaceTop && navigator.depth > 1)
                navigator.replace(component, properties)
            else
                navigator.push(component, properties)
        }
        function onRaiseWindowRequested() {
            if (window.visibility === Window.Minimized)
                window.showNormal()
            window.raise()
            window.requestActivate()
        }
    }
}
