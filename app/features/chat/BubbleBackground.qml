import QtQuick
import Halvarn.Theme

// A message bubble's box: corners of radius 15, except the lower corner on the author's
// side (radius 4), drawn with plain rectangles so it costs the list nothing extra.
Item {
    id: box

    property color color
    property color borderColor
    property real borderWidth: 1
    // The sharp corner: lower right (own messages) or lower left (others').
    property bool tailRight: false

    Rectangle {
        anchors.fill: parent
        radius: HvTheme.radius.bubble
        color: box.color
        border.color: box.borderColor
        border.width: box.borderWidth
    }
    Rectangle {
        id: patch
        width: 16
        height: 16
        anchors.bottom: parent.bottom
        anchors.right: box.tailRight ? parent.right : undefined
        anchors.left: box.tailRight ? undefined : parent.left
        radius: HvTheme.radius.bubbleTail
        color: box.color
        border.color: box.borderColor
        border.width: box.borderWidth
    }
    // Hides the patch's inner edges, keeping its outer border.
    Rectangle {
        color: box.color
        y: patch.y
        height: patch.height - box.borderWidth
        x: box.tailRight ? patch.x : patch.x + box.borderWidth
        width: patch.width - box.borderWidth
    }
}
