import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// A modal sheet rising from the bottom of the window, its top corners rounded. Resizable
// sheets are dragged by their handle between `minFraction` and `maxFraction` of the
// window's height, open at `initialFraction`, and close when dragged to the minimum; the
// others take their content's height. Esc and a click on the dimmed area close it.
Popup {
    id: sheet

    property bool resizable: true
    property real minFraction: 0.25
    property real maxFraction: 0.92
    property real initialFraction: 0.7
    property real fraction: initialFraction
    property real maxWidth: 720
    property color dimColor: HvTheme.scrim
    property color sheetColor: HvTheme.bottomSheet.color
    property bool showHandle: true
    default property alias content: body.data
    readonly property real bodyHeight: body.height

    readonly property real windowHeight: parent ? parent.height : 600

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: Math.min(maxWidth, parent ? parent.width : maxWidth)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    height: resizable ? Math.round(windowHeight * fraction)
                      : Math.min(windowHeight * maxFraction, body.childrenRect.height + handleArea.height)
    y: windowHeight - height

    onAboutToShow: fraction = initialFraction

    Overlay.modal: Rectangle { color: sheet.dimColor }

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.windowHeight; to: sheet.windowHeight - sheet.height; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    background: Item {
        Rectangle {
            anchors.fill: parent
            color: sheet.sheetColor
            radius: HvTheme.bottomSheet.radius
            border.color: HvTheme.line
            border.width: sheet.sheetColor.a > 0 ? 1 : 0
        }
        // Square lower corners: the sheet sits on the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: HvTheme.bottomSheet.radius
            color: sheet.sheetColor
        }
    }

    contentItem: Item {
        Item {
            id: handleArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: sheet.showHandle ? 22 : 0
            visible: sheet.showHandle

            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 4
                radius: height / 2
                color: HvTheme.withAlpha(HvTheme.text, 0.25)
            }
            MouseArea {
                objectName: "sheetHandle"
                anchors.fill: parent
                enabled: sheet.resizable
                cursorShape: Qt.SizeVerCursor
                onPositionChanged: (mouse) => {
                    if (!pressed)
                        return
                    const top = mapToItem(sheet.parent, 0, mouse.y).y
                    sheet.fraction = Math.max(sheet.minFraction, Math.min(sheet.maxFraction,
                                              (sheet.windowHeight - top) / sheet.windowHeight))
                }
                onReleased: {
                    if (sheet.fraction <= sheet.minFraction + 0.001)
                        sheet.close()
                }
            }
        }
        Item {
            id: body
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: handleArea.bottom
            anchors.bottom: parent.bottom
        }
    }
}
