import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// One row of the settings panel: an icon, a title with a subtitle, and at the right what
// is declared inside it (a switch, a chevron). With `clickable` the whole row is a button.
AbstractButton {
    id: row

    property string iconName
    property string title
    property string subtitle
    property bool clickable: false
    default property alias trailing: trailingSlot.data

    enabled: true
    hoverEnabled: clickable
    focusPolicy: clickable ? Qt.StrongFocus : Qt.NoFocus
    implicitHeight: Math.max(40, texts.implicitHeight) + topPadding + bottomPadding
    topPadding: HvTheme.spacing.large
    bottomPadding: HvTheme.spacing.large
    leftPadding: HvTheme.spacing.xsmall
    rightPadding: HvTheme.spacing.xsmall
    Accessible.name: title
    Keys.onReturnPressed: if (clickable) clicked()
    Keys.onEnterPressed: if (clickable) clicked()

    background: Rectangle {
        radius: HvTheme.radius.small
        color: row.clickable && row.down ? HvTheme.withAlpha(HvTheme.text, 0.07)
             : row.clickable && row.hovered ? HvTheme.withAlpha(HvTheme.text, 0.04) : "transparent"
        border.width: row.visualFocus ? 1 : 0
        border.color: HvTheme.lightViolet
    }

    contentItem: Item {
        implicitHeight: Math.max(40, texts.implicitHeight)

        Rectangle {
            id: iconBox
            width: 40
            height: 40
            radius: HvTheme.radius.small
            anchors.verticalCenter: parent.verticalCenter
            color: HvTheme.withAlpha(HvTheme.primary, 0.14)
            HvIcon {
                anchors.centerIn: parent
                name: row.iconName
                size: HvTheme.iconSize.large
                color: HvTheme.lightViolet
            }
        }
        Column {
            id: texts
            anchors.left: iconBox.right
            anchors.leftMargin: HvTheme.spacing.xlarge
            anchors.right: trailingSlot.left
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
                font.weight: Font.DemiBold
                font.pixelSize: HvTheme.textSize.body
            }
            Text {
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HvTheme.secondaryText
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.small
            }
        }
        Item {
            id: trailingSlot
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
}
