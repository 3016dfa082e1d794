import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// The snack bar: show(text) floats the text near the bottom centre of the window for 4
// seconds, above dialogs. A newer text replaces the one shown. The text is shown as plain
// text, as it often comes from the service.
Popup {
    id: bar

    property int duration: 4000
    property string text

    function show(message) {
        bar.text = message
        hideTimer.restart()
        bar.open()
    }

    parent: Overlay.overlay
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    margins: HvTheme.spacing.xxlarge
    padding: 0
    // The label carries the inner margins itself.
    width: Math.min(label.implicitWidth, Math.min(560, (parent ? parent.width : 600) - 32))
    height: label.implicitHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 24 : 0

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    background: Rectangle {
        color: HvTheme.snackBar.color
        radius: HvTheme.snackBar.radius
        border.color: HvTheme.line
        border.width: 1
    }

    contentItem: Text {
        id: label
        objectName: "snackText"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.text
        leftPadding: HvTheme.spacing.huge
        rightPadding: HvTheme.spacing.huge
        topPadding: HvTheme.spacing.xlarge
        bottomPadding: HvTheme.spacing.xlarge
        text: bar.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.snackBar.textColor
        font: HvTheme.bodyMedium
    }

    Timer {
        id: hideTimer
        interval: bar.duration
        onTriggered: bar.close()
    }
}
