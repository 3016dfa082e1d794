import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// A switch with its title (and an optional subtitle) at the left; clicking the text
// toggles it too.
AbstractButton {
    id: row

    property string title
    property string subtitle

    checkable: true
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(toggle.implicitHeight, texts.implicitHeight) + 8
    Accessible.role: Accessible.CheckBox
    Accessible.name: title

    contentItem: Item {
        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: toggle.left
            anchors.rightMargin: HvTheme.spacing.large
            anchors.verticalCenter: parent.verticalCenter
            spacing: HvTheme.spacing.tiny
            Text {
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HvTheme.text
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.body
            }
            Text {
                visible: row.subtitle.length > 0
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HvTheme.secondaryText
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.small
            }
        }
        HvSwitch {
            id: toggle
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            checked: row.checked
            focusPolicy: Qt.NoFocus
            onToggled: {
                row.toggle()
                row.toggled()
            }
        }
    }
    background: Rectangle {
        radius: HvTheme.radius.xsmall
        color: "transparent"
        border.width: row.visualFocus ? 1 : 0
        border.color: HvTheme.lightViolet
    }
}
