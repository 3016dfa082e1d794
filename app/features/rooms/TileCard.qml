import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements

// The card of one room: a 44-pixel icon square at the left, the content, and at the right
// an unread pill or a chevron. A click or Enter anywhere on it emits clicked().
AbstractButton {
    id: card

    property string iconName
    property color borderColor: HvTheme.line
    // "" shows the chevron.
    property string pillText
    default property alias content: middle.data

    implicitHeight: Math.max(44, middle.implicitHeight) + topPadding + bottomPadding
    padding: HvTheme.spacing.xlarge
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: HvTheme.radius.xlarge
        color: card.down ? Qt.lighter(HvTheme.panel, 1.25)
             : card.hovered ? Qt.lighter(HvTheme.panel, 1.12) : HvTheme.panel
        border.width: card.visualFocus ? 1.5 : 1
        border.color: card.visualFocus ? HvTheme.lightViolet : card.borderColor
    }

    contentItem: Item {
        implicitHeight: Math.max(44, middle.implicitHeight)

        Rectangle {
            id: square
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter
            radius: HvTheme.radius.medium
            color: HvTheme.withAlpha(HvTheme.primary, 0.16)
            border.color: HvTheme.withAlpha(HvTheme.primary, 0.30)
            border.width: 1
            HvIcon {
                anchors.centerIn: parent
                name: card.iconName
                size: HvTheme.iconSize.xlarge
                color: HvTheme.lightViolet
            }
        }
        Column {
            id: middle
            anchors.left: square.right
            anchors.leftMargin: HvTheme.spacing.xlarge
            anchors.right: trailing.left
            anchors.rightMargin: HvTheme.spacing.large
            anchors.verticalCenter: parent.verticalCenter
            spacing: HvTheme.spacing.xsmall
        }
        Item {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: card.pillText.length > 0 ? pill.width : chevron.width
            height: 24

            Rectangle {
                id: pill
                objectName: "unreadPill"
                visible: card.pillText.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(height, pillLabel.implicitWidth + 14)
                height: 22
                radius: height / 2
                color: HvTheme.accent
                Text {
                    id: pillLabel
                    anchors.centerIn: parent
                    text: card.pillText
                    textFormat: Text.PlainText
                    color: HvTheme.textOnAccent
                    font.family: HvTheme.bodyFamily
                    font.weight: Font.Bold
                    font.pixelSize: HvTheme.textSize.caption
                }
            }
            HvIcon {
                id: chevron
                objectName: "chevron"
                visible: card.pillText.length === 0
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron_right"
                size: HvTheme.iconSize.xlarge
                color: HvTheme.mutedText
            }
        }
    }
}
