import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Rooms

// The common frame of the two room list screens: the header with its buttons, then the
// body by the holder's state (spinner, error, empty panel or the tiles), in a centred
// column at most 980 wide that can be pulled to refresh.
Item {
    id: page

    property ListHolder holder
    property string caption
    property string title
    property string subtitle
    property string emptyTitle
    property string emptyText
    property string emptyIcon
    // One card per room: the list's delegate, which sees the row's roles as `model`; it
    // places itself at `page.tileX` with width `page.columnWidth`.
    property Component tile
    // The buttons right of the heading.
    property Component headerActions
    readonly property alias list: list
    readonly property real columnWidth: Math.min(980, width - 2 * 24)
    readonly property real tileX: Math.round((width - columnWidth) / 2)
    signal createRequested()

    function refresh() {
        actions.refresh(false)
    }

    RoomListActions {
        id: actions
        holder: page.holder
    }
    ListPhase {
        id: phase
        loading: page.holder ? page.holder.loading : true
        hasValue: page.holder ? page.holder.hasValue : false
        hasError: page.holder ? page.holder.hasError : false
        count: page.holder ? page.holder.model.count : 0
    }

    HvRefreshableList {
        id: list
        objectName: "roomList"
        anchors.fill: parent
        topMargin: 28
        bottomMargin: 28
        spacing: 10
        model: page.holder ? page.holder.model : null
        refreshing: actions.refreshing
        reloading: phase.reloading
        onRefreshRequested: actions.refresh(true)

        header: Item {
            width: list.width
            height: headerColumn.implicitHeight + (phase.rows ? 18 : 0)

            Column {
                id: headerColumn
                x: Math.round((list.width - page.columnWidth) / 2)
                width: page.columnWidth
                spacing: 18

                HvScreenHeader {
                    width: parent.width
                    caption: page.caption
                    title: page.title
                    subtitle: page.subtitle
                    Loader {
                        sourceComponent: page.headerActions
                    }
                }
                Item {
                    objectName: "loadingView"
                    visible: phase.spinner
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
                    visible: phase.failed || phase.staleError
                    width: parent.width
                    message: actions.errorText
                    showRetry: true
                    onRetry: actions.refresh(false)
                }
                HvEmpty {
                    objectName: "emptyView"
                    visible: phase.empty
                    width: parent.width
                    title: page.emptyTitle
                    subtitle: page.emptyText
                    icon: page.emptyIcon
                    HvFilledButton {
                        text: "Создать комнату"
                        onClicked: page.createRequested()
                    }
                }
            }
        }

        delegate: page.tile
    }
}
