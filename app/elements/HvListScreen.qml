import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements

// The frame of a section's list: in a centred column at most `maxColumnWidth` wide, the
// screen header, then by the holder's state (`loading`, `hasValue`, `hasError`, `count`) the
// spinner, the error box with "Повторить", the empty box or the rows, in a list that can be
// pulled to refresh. Rows place themselves at `columnX` with width `columnWidth`.
Item {
    id: screen

    property alias loading: phase.loading
    property alias hasValue: phase.hasValue
    property alias hasError: phase.hasError
    property alias count: phase.count
    property string caption
    property string title
    property string subtitle
    property string errorText
    property string emptyTitle
    property string emptyText
    property string emptyIcon
    // The button of the empty box; none when not set.
    property Component emptyAction
    // What sits right of the heading.
    property Component headerActions
    property alias model: list.model
    property alias delegate: list.delegate
    property alias spacing: list.spacing
    // A refresh the member asked for runs: the pull indicator shows.
    property alias refreshing: list.refreshing
    property real maxColumnWidth: 980
    readonly property real columnWidth: Math.min(maxColumnWidth, width - 2 * 24)
    readonly property real columnX: Math.round((width - columnWidth) / 2)
    readonly property alias list: list
    // Which body shows, by the holder's state.
    readonly property alias phase: phase

    // The list was pulled; "Повторить" was clicked.
    signal refreshRequested()
    signal retryRequested()

    ListPhase {
        id: phase
    }

    HvRefreshableList {
        id: list
        anchors.fill: parent
        topMargin: HvTheme.spacing.panel
        bottomMargin: HvTheme.spacing.panel
        reloading: phase.reloading
        Accessible.name: screen.title
        onRefreshRequested: screen.refreshRequested()

        header: Item {
            id: head
            // Made apart from this file's scope, the header reaches the frame through the list.
            readonly property var frame: ListView.view.parent

            width: ListView.view.width
            height: headerColumn.implicitHeight + (frame.phase.rows ? 18 : 0)

            Column {
                id: headerColumn
                x: head.frame.columnX
                width: head.frame.columnWidth
                spacing: HvTheme.spacing.huge

                HvScreenHeader {
                    width: parent.width
                    caption: head.frame.caption
                    title: head.frame.title
                    subtitle: head.frame.subtitle
                    Loader {
                        sourceComponent: head.frame.headerActions
                    }
                }
                Item {
                    objectName: "loadingView"
                    visible: head.frame.phase.spinner
                    width: parent.width
                    height: spinner.height + 2 * 40
                    BusyIndicator {
                        id: spinner
                        objectName: "loadingSpinner"
                        anchors.centerIn: parent
                        running: parent.visible
                        Material.accent: HvTheme.progressColor
                    }
                }
                HvError {
                    objectName: "errorView"
                    visible: head.frame.phase.failed || head.frame.phase.staleError
                    width: parent.width
                    message: head.frame.errorText
                    showRetry: true
                    onRetry: head.frame.retryRequested()
                }
                HvEmpty {
                    objectName: "emptyView"
                    visible: head.frame.phase.empty
                    width: parent.width
                    title: head.frame.emptyTitle
                    subtitle: head.frame.emptyText
                    icon: head.frame.emptyIcon
                    Loader {
                        active: head.frame.emptyAction !== null
                        sourceComponent: head.frame.emptyAction
                    }
                }
            }
        }
    }
}
