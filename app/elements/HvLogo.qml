import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// The brand mark: the gradient "H" tile and, when asked, the product name and subtitle.
Row {
    id: logo

    property real size: 40
    property bool showName: false
    property string subtitle: "CLOSED CLUB"

    spacing: HvTheme.spacing.large
    Accessible.role: Accessible.Graphic
    Accessible.name: "Halvarn"

    Item {
        id: tile
        width: logo.size
        height: logo.size
        anchors.verticalCenter: parent.verticalCenter

        BoxGlow {
            x: -reach
            y: -reach
            width: tile.width + 2 * reach
            height: tile.height + 2 * reach
            color: HvTheme.withAlpha(HvTheme.primary, 0.35)
            blurRadius: 24
            spread: -6
            radius: 0.32 * logo.size
        }
        GradientBox {
            anchors.fill: parent
            radius: 0.32 * logo.size
            startColor: HvTheme.primary
            endColor: HvTheme.accent
        }
        Text {
            anchors.centerIn: parent
            text: "H"
            textFormat: Text.PlainText
            color: HvTheme.textOnAccent
            font.family: HvTheme.headingFamily
            font.weight: Font.Bold
            font.pixelSize: 0.42 * logo.size
            font.letterSpacing: -1.5
        }
    }

    Column {
        visible: logo.showName
        anchors.verticalCenter: parent.verticalCenter
        spacing: HvTheme.spacing.tiny

        Text {
            text: "Halvarn"
            textFormat: Text.PlainText
            color: HvTheme.text
            font: HvTheme.logoName
        }
        Text {
            visible: logo.subtitle.length > 0
            text: logo.subtitle
            textFormat: Text.PlainText
            color: HvTheme.mutedText
            font.family: HvTheme.bodyFamily
            font.weight: Font.Medium
            font.pixelSize: HvTheme.textSize.micro
            font.letterSpacing: 2.2
        }
    }
}
