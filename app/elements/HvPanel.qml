import QtQuick
import QtQuick.Controls
import Halvarn.Theme

// Its content on the glass panel with an inner margin of 16. Declare the content inside it;
// a single child sized with `width: parent.width` takes the panel's inner width.
Pane {
    padding: HvTheme.spacing.xxlarge
    background: HvGlassPanel {}
}
