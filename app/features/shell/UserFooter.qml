import QtQuick
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// The member line at the bottom of the extended rail.
Rectangle {
    id: footer

    property string name            // the line shown: the display name
    property string avatarName      // what the avatar's initial comes from
    property string avatarUrl

    implicitWidth: 190
    implicitHeight: row.implicitHeight + 2 * 12
    radius: HvTheme.radius.large
    color: HvTheme.withAlpha(HvTheme.background, 0.55)
    border.color: HvTheme.line
    border.width: 1

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: HvTheme.spacing.large
        spacing: HvTheme.spacing.medium

        HvAvatar {
            name: footer.avatarName
            imageUrl: footer.avatarUrl
            size: HvTheme.avatarSize.footer
            radius: HvTheme.radius.xsmall
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: HvTheme.spacing.tiny
            Text {
                objectName: "memberName"
                Layout.fillWidth: true
                text: footer.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: HvTheme.text
                font.family: HvTheme.bodyFamily
                font.weight: Font.DemiBold
                font.pointSize: HvTheme.textSize.notePoints
            }
            Text {
                Layout.fillWidth: true
                text: "участник клуба"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: HvTheme.mutedText
                font.family: HvTheme.bodyFamily
                font.pixelSize: HvTheme.textSize.tiny
                font.letterSpacing: 0.8
            }
        }
    }
}
