import QtQuick
import Halvarn.Theme

// One icon of the Material Icons font, by its name ("lock", "forum", "error_outline", …).
Text {
    id: icon

    property string name
    property real size: 24

    text: name
    textFormat: Text.PlainText
    font.family: HvTheme.iconFamily
    font.pixelSize: size
    color: HvTheme.secondaryText
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // The icon's name means nothing read out; the control around it carries the name.
    Accessible.ignored: true
}
