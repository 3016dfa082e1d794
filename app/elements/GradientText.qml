import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// Text painted with the brand gradient, light violet on the left to pink on the right.
// The style defaults to the medium headline; set `font` or its parts for another one.
GradientTextPainter {
    startColor: HvTheme.lightViolet
    endColor: HvTheme.accent
    font.family: HvTheme.headingFamily
    font.weight: Font.Bold
    font.pixelSize: 28
    font.letterSpacing: -1.0
}
