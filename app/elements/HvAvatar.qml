import QtQuick
import Halvarn.Theme
import Halvarn.Elements

// A member picture, or the member's initial while there is no picture to show: no address,
// an address that is not absolute http(s), or a picture that failed to load.
Item {
    id: avatar

    property string name
    property string imageUrl
    property real size: 40
    property real radius: Math.round(0.32 * size)

    readonly property string initial: AvatarRules.initialOf(name)
    readonly property bool showsImage: picture.status === RoundedImage.Ready

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: name

    GradientBox {
        anchors.fill: parent
        radius: avatar.radius
        startColor: HvTheme.withAlpha(HvTheme.primary, 0.40)
        endColor: HvTheme.withAlpha(HvTheme.accent, 0.27)
    }
    RoundedImage {
        id: picture
        anchors.fill: parent
        radius: avatar.radius
        source: avatar.imageUrl
        visible: avatar.showsImage
    }
    Text {
        anchors.centerIn: parent
        visible: !avatar.showsImage
        text: avatar.initial
        textFormat: Text.PlainText
        color: HvTheme.text
        font.family: HvTheme.bodyFamily
        font.weight: Font.Bold
        font.pixelSize: 0.36 * avatar.size
    }
    Rectangle {
        anchors.fill: parent
        radius: avatar.radius
        color: "transparent"
        border.color: HvTheme.line
        border.width: 1
    }
}
