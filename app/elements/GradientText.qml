import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// Text painted with the brand gradient, light violet on the left to pink on the right.
// The style defaults to the medium headline; set `font` to another of the theme's styles.
GradientTextPainter {
    startColor: HvTheme.lightViolet
    endColor: HvTheme.accent
    font: HvTheme.headlineMedium
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
