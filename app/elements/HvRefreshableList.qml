import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements

// A list with pull-to-refresh for touch, mouse drag, mouse wheel and touchpad: pulling down
// past the top (or scrolling further up while already at the top) emits refreshRequested().
// The holder of the list sets `refreshing` while the refresh it started runs (a pull
// indicator shows at the top), and `reloading` while it loads again for any other reason:
// the list stays as it is, with a thin progress line along its top, so the reader keeps the
// place. Scrollable even when its content is shorter than the view.
ListView {
    id: list

    property bool refreshing: false
    property bool reloading: false
    property real pullThreshold: 80
    signal refreshRequested()

    // The gesture's state, for custom indicators.
    readonly property real pullProgress: refreshing
                                         ? 1
                                         : Math.max(pull.progress,
                                                    Math.min(1, -verticalOvershoot / pullThreshold))

    boundsBehavior: Flickable.DragOverBounds
    boundsMovement: Flickable.FollowBoundsBehavior
    clip: true
    Accessible.role: Accessible.List
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    onDraggingChanged: if (!dragging) pull.releaseDrag(-verticalOvershoot)

    PullToRefresh {
        id: pull
        target: list
        threshold: list.pullThreshold
        enabled: !list.refreshing
        onTriggered: list.refreshRequested()
    }

    // Kept out of the content item so that it stays put while the content scrolls.
    readonly property Item indicatorLayer: Item {
        parent: list
        anchors.fill: parent
        z: 10

        ProgressBar {
            id: reloadLine
            objectName: "reloadLine"
            visible: list.reloading && !list.refreshing
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 3
            indeterminate: true
            Material.accent: HvTheme.progressColor
        }

        Rectangle {
            id: pullBubble
            objectName: "pullIndicator"
            readonly property bool shown: list.refreshing || list.pullProgress > 0
            visible: shown
            width: 40
            height: 40
            radius: height / 2
            anchors.horizontalCenter: parent.horizontalCenter
            y: list.refreshing ? 16 : -height + list.pullProgress * (height + 16)
            color: HvTheme.raised
            border.color: HvTheme.line
            border.width: 1

            BusyIndicator {
                anchors.centerIn: parent
                width: 26
                height: 26
                visible: list.refreshing
                running: list.refreshing
                Material.accent: HvTheme.progressColor
            }
            HvIcon {
                anchors.centerIn: parent
                visible: !list.refreshing
                name: "refresh"
                size: HvTheme.iconSize.xlarge
                rotation: list.pullProgress * 270
                opacity: 0.4 + 0.6 * list.pullProgress
                color: list.pullProgress >= 1 ? HvTheme.primary : HvTheme.secondaryText
            }
        }
    }
}
