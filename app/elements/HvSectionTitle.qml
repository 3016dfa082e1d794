import QtQuick
import Halvarn.Theme

// A section heading: the title in the heading font and a muted subtitle under it.
Column {
    id: section

    property string title
    property string subtitle

    spacing: 3

    Text {
        width: section.width > 0 ? section.width : implicitWidth
        text: section.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.text
        font.family: HvTheme.headingFamily
        font.weight: Font.Bold
        font.pixelSize: 19
        font.letterSpacing: -0.6
    }
    Text {
        visible: section.subtitle.length > 0
        width: section.width > 0 ? section.width : implicitWidth
        text: section.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.mutedText
        font.family: HvTheme.bodyFamily
        // 11.5 px; pixelSize takes whole pixels only, points at 96 dpi do not.
        font.pointSize: 11.5 * 0.75
    }
}
