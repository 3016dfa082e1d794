import QtQuick
import Halvarn.Theme
import Halvarn.App
import Halvarn.Voice

// How loud the member's microphone is, as a bar that follows the voice. The call reads the
// level only while some meter can be seen (each reading costs the media engine a statistics
// report): this one counts while it is visible on a window that is neither hidden nor minimised.
Rectangle {
    id: meter

    property real level: 0
    // The call whose microphone it shows: the running one unless the screen says.
    property VoiceController holder: Providers.liveCall
    readonly property bool seen: visible && Window.visibility !== Window.Hidden
                                 && Window.visibility !== Window.Minimized

    implicitHeight: 6
    radius: height / 2
    color: HvTheme.withAlpha(HvTheme.text, 0.08)

    InputLevelWatch {
        holder: meter.holder
        active: meter.seen
    }

    Rectangle {
        height: parent.height
        radius: parent.radius
        width: Math.max(0, Math.min(1, meter.level)) * parent.width
        color: meter.level > 0.8 ? HvTheme.accent : HvTheme.online
        Behavior on width { NumberAnimation { duration: 80 } }
    }
}
