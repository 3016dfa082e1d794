import QtQuick
import QtQuick.Controls
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.Profile

// One notification: the kind icon (a pink lock for end-to-end rooms, else a violet at-sign),
// title, body (two lines at most) and creation time. Unread ones have a violet border, a
// slightly lighter card and a pink dot.
AbstractButton {
    id: tile

    property string titleText
    property string bodyText
    property bool e2e: false
    property bool unread: false
    property var createdAt

    implicitHeight: Math.max(34, texts.implicitHeight) + topPadding + bottomPadding
    padding: HvTheme.spacing.xlarge
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: titleText
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        readonly property color base: tile.unread
                                      ? Qt.tint(HvTheme.panel, HvTheme.withAlpha(HvTheme.primary, 0.04))
                                      : HvTheme.panel
        radius: HvTheme.radius.xlarge
        color: tile.down ? Qt.lighter(base, 1.25) : tile.hovered ? Qt.lighter(base, 1.12) : base
        border.width: tile.visualFocus ? 1.5 : 1
        border.color: tile.visualFocus ? HvTheme.lightViolet
                    : tile.unread ? HvTheme.withAlpha(HvTheme.primary, 0.35) : HvTheme.line
    }

    contentItem: Item {
        implicitHeight: Math.max(34, texts.implicitHeight)

        Rectangle {
            id: kind
            width: 34
            height: 34
            radius: HvTheme.radius.notificationKind
            color: HvTheme.withAlpha(tile.e2e ? HvTheme.accent : HvTheme.primary, 0.14)
            HvIcon {
                anchors.centerIn: parent
                name: tile.e2e ? "lock" : "alternate_email"
                size: HvTheme.iconSize.medium
                color: tile.e2e ? HvTheme.accent : HvTheme.lightViolet
            }
        }
        Column {
            id: texts
            anchors.left: kind.right
            anchors.leftMargin: HvTheme.spacing.large
            anchors.right: dot.left
            anchors.rightMargin: HvTheme.spacing.large
            spacing: HvTheme.spacing.tight
            Text {
                width: parent.width
                text: tile.titleText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: HvTheme.text
                font.family: HvTheme.bodyFamily
                font.weight: Font.DemiBold
                font.pixelSize: HvTheme.textSize.body
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: tile.bodyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: HvTheme.secondaryText
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.label
            }
            Text {
                objectName: "dateLine"
                width: parent.width
                text: ProfileText.date(tile.createdAt)
                textFormat: Text.PlainText
                color: HvTheme.mutedText
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.caption
            }
        }
        HvStatusDot {
            id: dot
            objectName: "unreadDot"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            size: HvTheme.statusDot.medium
            color: HvTheme.accent
            visible: tile.unread
        }
    }
}
