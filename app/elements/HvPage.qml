import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// A page pushed over the home screen: the app bar with the back button and the title, and
// the keys that go back while the page is on top (Esc, Alt+Left, and Backspace while no text
// field has the keyboard). The content is declared inside the page and may anchor to
// `appBar`; `headerItems` follow the title in the app bar.
Rectangle {
    id: page

    property string title
    // Whether the title takes the free width of the app bar, and the most it may take.
    property bool titleFillsWidth: true
    property real titleMaximumWidth: Infinity
    // While true, Esc emits cancelRequested() and the page stays (the chat drops the reply
    // being written first).
    property bool escapeCancels: false
    property alias headerItems: appBar.data
    readonly property alias appBar: appBar
    readonly property bool onTop: StackView.view !== null && StackView.index === StackView.view.depth - 1
    // A text field or area has the keyboard: Backspace is its own then.
    readonly property bool typing: {
        const item = Window.activeFocusItem
        return item instanceof TextInput || item instanceof TextEdit
    }

    signal cancelRequested()

    function back() {
        if (StackView.view && StackView.view.depth > 1)
            StackView.view.pop()
    }

    color: HvTheme.background
    Accessible.role: Accessible.Pane
    Accessible.name: title

    // On top, also while the page is still sliding in.
    Shortcut {
        sequence: "Esc"
        enabled: page.onTop
        onActivated: {
            if (page.escapeCancels)
                page.cancelRequested()
            else
                page.back()
        }
    }
    Shortcut {
        sequence: "Alt+Left"
        enabled: page.onTop
        onActivated: page.back()
    }
    Shortcut {
        sequence: "Backspace"
        enabled: page.onTop && !page.typing
        onActivated: page.back()
    }

    RowLayout {
        id: appBar
        objectName: "appBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: HvTheme.spacing.large
        spacing: HvTheme.spacing.small

        HvIconButton {
            objectName: "backButton"
            iconName: "arrow_back"
            toolTip: "Назад"
            onClicked: page.back()
        }
        Text {
            objectName: "title"
            Layout.fillWidth: page.titleFillsWidth
            Layout.maximumWidth: page.titleMaximumWidth
            text: page.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: HvTheme.text
            font: HvTheme.appBarTitle
        }
    }
}
