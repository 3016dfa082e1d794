import QtQuick
import Halvarn.Theme

// How loud the member's microphone is, as a bar that follows the voice.
Rectangle {
    id: meter

    property real level: 0

    implicitHeight: 6
    radius: height / 2
    color: HvTheme.withAlpha(HvTheme.text, 0.08)

    Rectangle {
        height: parent.height
        radius: parent.radius
        width: Math.max(0, Math.min(1, meter.level)) * parent.width
        color: meter.level > 0.8 ? HvTheme.accent : HvTheme.online
        Behavior on width { NumberAnimation { duration: 80 } }
    }
}
