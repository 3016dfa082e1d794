import QtQuick
import Halvarn.Theme

// The empty-state box: an icon, a title, an explanation and, when declared inside it, one
// action (a button) under them, all centred. Meant to take the full width it is given.
Rectangle {
    id: empty

    property string title
    property string subtitle
    property string icon
    default property alias action: actionSlot.data

    implicitWidth: 2 * 24 + Math.max(34, titleText.implicitWidth,
                                     Math.min(subtitleText.implicitWidth, 420),
                                     actionSlot.implicitWidth)
    implicitHeight: 2 * 24 + column.implicitHeight
    radius: HvTheme.radius.xlarge
    color: HvTheme.withAlpha(HvTheme.panel, 0.55)
    border.color: HvTheme.line
    border.width: 1
    Accessible.role: Accessible.Grouping
    Accessible.name: title

    Column {
        id: column
        anchors.fill: parent
        anchors.margins: HvTheme.spacing.page
        spacing: 0

        HvIcon {
            visible: empty.icon.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.icon
            size: HvTheme.iconSize.empty
            color: HvTheme.mutedText
        }
        Item { visible: empty.icon.length > 0; width: 1; height: 12 }
        Text {
            id: titleText
            width: parent.width
            text: empty.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: HvTheme.text
            font.family: HvTheme.bodyFamily
            font.weight: Font.DemiBold
            font.pixelSize: HvTheme.textSize.body
        }
        Item { visible: empty.subtitle.length > 0; width: 1; height: 6 }
        Text {
            id: subtitleText
            visible: empty.subtitle.length > 0
            width: parent.width
            text: empty.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: HvTheme.secondaryText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.small
            lineHeight: 1.3
        }
        Item { visible: actionSlot.visible; width: 1; height: 16 }
        Item {
            id: actionSlot
            readonly property Item first: children.length > 0 ? children[0] : null
            // A loader that loads nothing is no action.
            visible: first !== null && first.implicitWidth > 0
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: first ? first.implicitWidth : 0
            implicitHeight: first ? first.implicitHeight : 0
            width: implicitWidth
            height: implicitHeight
        }
    }
}
