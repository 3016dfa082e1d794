import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// The head of a section screen: a small spaced caption, the gradient heading and an
// optional line under it; actions declared inside it sit at the right, centred on the
// heading block.
Item {
    id: header

    property string caption
    property string title
    property string subtitle
    default property alias actions: actionRow.data

    implicitHeight: Math.max(texts.implicitHeight, actionRow.implicitHeight)
    implicitWidth: texts.implicitWidth + actionRow.implicitWidth + 12
    Accessible.role: Accessible.Heading
    Accessible.name: title

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: actionRow.left
        anchors.rightMargin: HvTheme.spacing.large
        anchors.verticalCenter: parent.verticalCenter
        spacing: HvTheme.spacing.small

        Text {
            text: header.caption
            textFormat: Text.PlainText
            color: HvTheme.lightViolet
            font.family: HvTheme.bodyFamily
            font.weight: Font.DemiBold
            font.pixelSize: HvTheme.textSize.caption
            font.letterSpacing: 2.2
        }
        GradientText {
            width: parent.width
            text: header.title
            font: HvTheme.headlineMedium
        }
        Text {
            visible: header.subtitle.length > 0
            width: parent.width
            text: header.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: HvTheme.secondaryText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.label
        }
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: HvTheme.spacing.xsmall
    }
}
