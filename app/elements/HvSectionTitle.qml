import QtQuick
import Halvarn.Theme

// A section heading: the title in the heading font and a muted subtitle under it.
Column {
    id: section

    property string title
    property string subtitle

    spacing: HvTheme.spacing.tight
    Accessible.role: Accessible.Heading
    Accessible.name: title

    Text {
        width: section.width > 0 ? section.width : implicitWidth
        text: section.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.text
        font: HvTheme.sectionTitle
    }
    Text {
        visible: section.subtitle.length > 0
        width: section.width > 0 ? section.width : implicitWidth
        text: section.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HvTheme.mutedText
        font.family: HvTheme.bodyFamily
        font.pointSize: HvTheme.textSize.notePoints
    }
}
