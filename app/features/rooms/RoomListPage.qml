import QtQuick
import Halvarn.Elements
import Halvarn.Theme
import Halvarn.App
import Halvarn.Rooms

// The common frame of the two room list screens: the list frame over a list holder, with
// "Создать комнату" in the empty box. The screens give the header's buttons and the tile
// (the list's delegate, placed at `columnX` with width `columnWidth`).
HvListScreen {
    id: page

    property ListHolder holder
    signal createRequested()
    // A tile of the list was clicked.
    signal tileClicked(string publicId, string name)

    function refresh() {
        actions.refresh(false)
    }

    loading: holder ? holder.loading : true
    hasValue: holder ? holder.hasValue : false
    hasError: holder ? holder.hasError : false
    count: holder ? holder.model.count : 0
    model: holder ? holder.model : null
    spacing: HvTheme.spacing.regular
    refreshing: actions.refreshing
    errorText: actions.errorText
    list.objectName: "roomList"
    onRefreshRequested: actions.refresh(true)
    onRetryRequested: actions.refresh(false)
    emptyAction: HvFilledButton {
        text: "Создать комнату"
        onClicked: page.createRequested()
    }

    RoomListActions {
        id: actions
        holder: page.holder
    }
}
