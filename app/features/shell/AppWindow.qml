import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    width: 1280
    height: 800
    x: 10
    y: 10
    visible: true
    title: "Halvarn"
    color: "#0B0B10"
    Material.theme: Material.Dark
    Material.accent: "#8B5CF6"

    Splash {
        anchors.fill: parent
    }
}
