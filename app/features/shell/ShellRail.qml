import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// The navigation rail of wide windows: extended (labels, logo with name, member line) or
// compact (icons, small logo, member avatar).
Rectangle {
    id: rail

    property bool extended: true
    property int currentIndex: 0
    property int unread: 0
    // The destinations, in order: { label, icon, selectedIcon }.
    property var destinations: []
    // The member: the line's text, and the name and picture both avatars are made from.
    property string memberLine
    property string memberName
    property string memberAvatarUrl
    signal selected(int index)

    implicitWidth: extended ? 222 : 84
    color: HvTheme.navigationRail.color

    // A thin light line on the right edge.
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: HvTheme.line
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: HvTheme.spacing.card
        anchors.bottomMargin: HvTheme.spacing.xxlarge
        anchors.leftMargin: rail.extended ? HvTheme.spacing.xxlarge : 0
        anchors.rightMargin: rail.extended ? HvTheme.spacing.xxlarge : 0
        spacing: 0

        HvLogo {
            Layout.alignment: rail.extended ? Qt.AlignLeft : Qt.AlignHCenter
            Layout.leftMargin: rail.extended ? 6 : 0
            size: rail.extended ? 38 : 34
            showName: rail.extended
            subtitle: "CLOSED CLUB"
        }
        Item { Layout.preferredHeight: 28 }

        Repeater {
            model: rail.destinations
            delegate: AbstractButton {
                id: destination
                required property int index
                required property var modelData
                readonly property var entry: modelData
                // Made apart from this file's scope, a destination reaches the rail through
                // its layout.
                readonly property ShellRail owner: parent ? parent.parent as ShellRail : null
                readonly property bool extended: owner ? owner.extended : true
                readonly property bool current: owner !== null && index === owner.currentIndex
                readonly property int unread: owner ? owner.unread : 0

                objectName: "railDestination" + index
                Layout.fillWidth: true
                Layout.preferredHeight: destination.extended ? 48 : 64
                Layout.bottomMargin: 4
                focusPolicy: Qt.StrongFocus
                Accessible.name: entry.label
                onClicked: if (owner) owner.selected(index)

                contentItem: Item {
                    // The selection indicator: a pill around the icon, or the whole row.
                    Rectangle {
                        id: indicator
                        anchors.centerIn: parent
                        width: destination.extended ? parent.width : 56
                        height: destination.extended ? parent.height : 32
                        radius: height / 2
                        color: destination.current ? HvTheme.navigationRail.indicatorColor
                             : destination.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05)
                             : "transparent"
                        border.width: destination.visualFocus ? 1 : 0
                        border.color: HvTheme.lightViolet
                    }
                    // Compact: the icon alone, centred.
                    RailIcon {
                        id: compactIcon
                        visible: !destination.extended
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.verticalCenter: parent.verticalCenter
                        icon: destination.current ? destination.entry.selectedIcon
                                                  : destination.entry.icon
                        count: destination.index === 2 ? destination.unread : 0
                        color: destination.current ? HvTheme.navigationRail.selectedIconColor
                                                   : HvTheme.navigationRail.iconColor
                    }
                    // Extended: the icon and its label.
                    Row {
                        visible: destination.extended
                        anchors.verticalCenter: parent.verticalCenter
                        x: 16
                        spacing: HvTheme.spacing.xlarge
                        RailIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: destination.current ? destination.entry.selectedIcon
                                                      : destination.entry.icon
                            count: destination.index === 2 ? destination.unread : 0
                            color: destination.current ? HvTheme.navigationRail.selectedIconColor
                                                       : HvTheme.navigationRail.iconColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: destination.entry.label
                            textFormat: Text.PlainText
                            color: destination.current ? HvTheme.navigationRail.selectedLabelColor
                                                       : HvTheme.navigationRail.labelColor
                            font.family: HvTheme.navigationRail.labelFamily
                            font.pixelSize: HvTheme.navigationRail.labelSize
                            font.weight: destination.current ? Font.DemiBold : Font.Medium
                        }
                    }
                }
                HvToolTip {
                    visible: !destination.extended && destination.hovered
                    text: destination.entry.label
                }
            }
        }

        Item { Layout.fillHeight: true }

        UserFooter {
            objectName: "userFooter"
            visible: rail.extended
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 190
            name: rail.memberLine
            avatarName: rail.memberName
            avatarUrl: rail.memberAvatarUrl
        }
        HvAvatar {
            objectName: "compactAvatar"
            visible: !rail.extended
            Layout.alignment: Qt.AlignHCenter
            name: rail.memberName
            imageUrl: rail.memberAvatarUrl
            size: HvTheme.avatarSize.rail
            radius: HvTheme.radius.small
        }
    }
}
