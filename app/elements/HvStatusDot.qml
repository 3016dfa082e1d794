import QtQuick
import Halvarn.Theme

// A round dot showing a state (connected, unread, live) in the colour the state takes; the
// text beside it says the same for assistive technology.
Rectangle {
    property real size: HvTheme.statusDot.medium

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    radius: size / 2
}
