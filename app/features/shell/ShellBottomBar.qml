import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// The navigation bar of narrow windows: the four destinations with their labels.
Rectangle {
    id: bar

    property int currentIndex: 0
    property int unread: 0
    // The destinations, in order: { label, icon, selectedIcon }.
    property var destinations: []
    signal selected(int index)

    implicitHeight: 76
    color: HvTheme.navigationBar.color

    Rectangle {
        width: parent.width
        height: 1
        color: HvTheme.line
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: HvTheme.spacing.hairline
        spacing: 0

        Repeater {
            model: bar.destinations
            delegate: AbstractButton {
                id: destination
                required property int index
                required property var modelData
                readonly property var entry: modelData
                // Made apart from this file's scope, a destination reaches the bar through
                // its layout.
                readonly property ShellBottomBar owner: parent ? parent.parent as ShellBottomBar : null
                readonly property bool current: owner !== null && index === owner.currentIndex

                objectName: "barDestination" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.StrongFocus
                Accessible.name: entry.label
                onClicked: if (owner) owner.selected(index)

                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: HvTheme.spacing.xsmall
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 64
                            height: 32
                            radius: height / 2
                            color: destination.current ? HvTheme.navigationBar.indicatorColor
                                 : destination.hovered ? HvTheme.withAlpha(HvTheme.text, 0.05)
                                 : "transparent"
                            border.width: destination.visualFocus ? 1 : 0
                            border.color: HvTheme.lightViolet
                            RailIcon {
                                anchors.centerIn: parent
                                icon: destination.current ? destination.entry.selectedIcon
                                                          : destination.entry.icon
                                count: destination.index === 2 && destination.owner ? destination.owner.unread : 0
                                color: destination.current
                                       ? HvTheme.navigationBar.selectedIconColor
                                       : HvTheme.navigationBar.iconColor
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: destination.entry.label
                            textFormat: Text.PlainText
                            color: destination.current ? HvTheme.navigationBar.selectedLabelColor
                                                       : HvTheme.navigationBar.labelColor
                            font.family: HvTheme.navigationBar.labelFamily
                            font.pixelSize: HvTheme.navigationBar.labelSize
                            font.weight: destination.current ? Font.DemiBold : Font.Medium
                        }
                    }
                }
            }
        }
    }
}
