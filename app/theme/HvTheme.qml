pragma Singleton
import QtQuick

// The one dark theme. Screens and elements take every colour, radius, size and font from
// here; nothing else in the application names a colour.
QtObject {
    id: theme

    // Colour roles.
    readonly property color background: "#0B0714"
    readonly property color panel: "#12101C"
    readonly property color inputFill: "#0D0A18"
    readonly property color raised: "#171425"
    // The member's own message bubbles.
    readonly property color ownBubble: "#2A1B45"
    // What dims the window behind a dialog or a sheet, and behind the pulse sheet (darker: the
    // pass is the one thing to look at).
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.55)
    readonly property color deepScrim: Qt.rgba(0, 0, 0, 0.72)
    readonly property color primary: "#8B5CF6"
    readonly property color accent: "#EC4899"
    readonly property color error: "#F87171"
    readonly property color text: "#F5F3FF"
    readonly property color secondaryText: "#A5A7BD"
    readonly property color mutedText: "#73768C"
    readonly property color lightViolet: "#C4B5FD"
    readonly property color line: Qt.rgba(1, 1, 1, 0.10)

    // Colours with one fixed meaning.
    readonly property color errorText: "#FECACA"
    readonly property color online: "#4ADE80"
    readonly property color textOnAccent: "#FFFFFF"

    // Font families; the files ship with the application.
    readonly property string bodyFamily: "Inter"
    readonly property string headingFamily: "Unbounded"
    readonly property string iconFamily: "Material Icons"

    // Text styles. Headings use the heading family, everything else the body family.
    readonly property font displayLarge: Qt.font({ family: headingFamily, pixelSize: 57, weight: Font.Bold, letterSpacing: -1.6 })
    readonly property font displayMedium: Qt.font({ family: bodyFamily, pixelSize: 45 })
    readonly property font displaySmall: Qt.font({ family: bodyFamily, pixelSize: 36 })
    readonly property font headlineLarge: Qt.font({ family: headingFamily, pixelSize: 32, weight: Font.Bold, letterSpacing: -1.2 })
    readonly property font headlineMedium: Qt.font({ family: headingFamily, pixelSize: 28, weight: Font.Bold, letterSpacing: -1.0 })
    readonly property font headlineSmall: Qt.font({ family: bodyFamily, pixelSize: 24 })
    readonly property font titleLarge: Qt.font({ family: headingFamily, pixelSize: 22, weight: Font.DemiBold, letterSpacing: -0.4 })
    readonly property font titleMedium: Qt.font({ family: headingFamily, pixelSize: 16, weight: Font.DemiBold, letterSpacing: 0.15 })
    readonly property font titleSmall: Qt.font({ family: bodyFamily, pixelSize: 14, weight: Font.Medium, letterSpacing: 0.1 })
    readonly property font bodyLarge: Qt.font({ family: bodyFamily, pixelSize: 16, letterSpacing: 0.5 })
    readonly property font bodyMedium: Qt.font({ family: bodyFamily, pixelSize: 14, letterSpacing: 0.25 })
    readonly property font bodySmall: Qt.font({ family: bodyFamily, pixelSize: 12, letterSpacing: 0.4 })
    readonly property font labelLarge: Qt.font({ family: bodyFamily, pixelSize: 14, weight: Font.Medium, letterSpacing: 0.1 })
    readonly property font labelMedium: Qt.font({ family: bodyFamily, pixelSize: 12, weight: Font.Medium, letterSpacing: 0.5 })
    readonly property font labelSmall: Qt.font({ family: bodyFamily, pixelSize: 11, weight: Font.Medium, letterSpacing: 0.5 })

    // Headings of single places, in the heading family.
    readonly property font heroTitle: Qt.font({ family: headingFamily, pixelSize: 38, weight: Font.Bold, letterSpacing: -1.2 })
    readonly property font cardTitle: Qt.font({ family: headingFamily, pixelSize: 23, weight: Font.Bold, letterSpacing: -0.6 })
    readonly property font profileName: Qt.font({ family: headingFamily, pixelSize: 20, weight: Font.Bold, letterSpacing: -0.5 })
    readonly property font dialogTitle: Qt.font({ family: headingFamily, pixelSize: 19, weight: Font.DemiBold, letterSpacing: -0.4 })
    readonly property font sectionTitle: Qt.font({ family: headingFamily, pixelSize: 19, weight: Font.Bold, letterSpacing: -0.6 })
    readonly property font logoName: Qt.font({ family: headingFamily, pixelSize: 15, weight: Font.Bold, letterSpacing: -0.5 })
    readonly property font countdown: Qt.font({ family: headingFamily, pixelSize: 40, weight: Font.Bold })

    // Sizes of body text that takes no text style above (its weight and spacing are its
    // own), smallest first.
    component TextSizes: QtObject {
        readonly property int micro: 8      // count badges, the logo's subtitle
        readonly property int tiny: 9       // pill labels, the member line's caption
        readonly property int footnote: 10  // key hints
        readonly property int caption: 11   // counters, dates, member counts, spaced captions
        readonly property int small: 12     // explanations, error texts, secondary lines
        readonly property int label: 13     // previews, notes, secondary buttons
        readonly property int body: 14      // body text, button labels, titles of rows
        readonly property int emphasis: 15  // room names, the generated key
        // 11.5 px as points at 96 dpi: pixelSize takes whole pixels only, pointSize does not.
        readonly property real notePoints: 11.5 * 0.75
    }
    readonly property TextSizes textSize: TextSizes {}

    // Corner radii of boxes that belong to no control below, smallest first, and those of
    // single places. Circles and pills take half their height instead.
    component Radii: QtObject {
        readonly property real xsmall: 10  // small avatars, the outline of a focused row
        readonly property real small: 12   // rows, icon boxes, the compact avatar, the reply strip
        readonly property real medium: 14  // notice boxes, icon squares, the link box
        readonly property real large: 16   // the member line, the QR plate
        readonly property real xlarge: 18  // tiles, the empty state, the product box, big avatars
        readonly property real signInCard: 24
        readonly property real accessCard: 26
        readonly property real brandPanel: 28
        readonly property real notificationKind: 11
        readonly property real bubble: 15
        // The corner of a bubble on its author's side.
        readonly property real bubbleTail: 4
    }
    readonly property Radii radius: Radii {}

    // Margins, paddings and gaps, smallest first: every space between or around items is one
    // of these steps (a control's own inner padding is in its group below).
    component Spacing: QtObject {
        readonly property int hairline: 1  // beside a one-pixel rule
        readonly property int tiny: 2      // lines of one caption, an icon and its label
        readonly property int tight: 3     // a segmented control's inset, a badge's parts
        readonly property int xsmall: 4
        readonly property int small: 6
        readonly property int medium: 8    // between the parts of a row
        readonly property int regular: 10
        readonly property int large: 12    // between rows of a form, inside a card's header
        readonly property int xlarge: 14
        readonly property int xxlarge: 16  // a card's inner margin
        readonly property int huge: 18
        readonly property int wide: 20     // a sheet's side padding
        readonly property int card: 22     // a dialog's and an invite card's top
        readonly property int page: 24     // a page's side margin
        readonly property int panel: 28    // a sign-in or access card's margin
        readonly property int hero: 40     // the brand panel
    }
    readonly property Spacing spacing: Spacing {}

    // Icons, avatars and logos, smallest first.
    component IconSizes: QtObject {
        readonly property int badge: 10    // inside a count badge
        readonly property int xsmall: 12   // inside a message's status line
        readonly property int small: 14
        readonly property int compact: 16
        readonly property int medium: 18   // inside a button
        readonly property int large: 20    // a row's or a field's icon
        readonly property int xlarge: 22   // a header's and a tile's icon
        readonly property int empty: 34    // an empty list's or an error's picture
    }
    readonly property IconSizes iconSize: IconSizes {}
    component AvatarSizes: QtObject {
        readonly property int message: 28  // beside a message
        readonly property int footer: 32   // the member's own, under the room list
        readonly property int rail: 34     // the member's own, at the rail's foot
        readonly property int member: 38   // a member sheet's row
        readonly property int tile: 48     // a voice participant
        readonly property int profile: 58  // the profile card
    }
    readonly property AvatarSizes avatarSize: AvatarSizes {}
    component LogoSizes: QtObject {
        readonly property int access: 46
        readonly property int invite: 52
        readonly property int signIn: 54
        readonly property int splash: 58   // also the brand panel's
    }
    readonly property LogoSizes logoSize: LogoSizes {}

    // Groups of settings per kind of control. Colours refer to the roles above; the
    // groups only say which role each part takes.
    component GlassPanelStyle: QtObject {
        property color color
        property color borderColor
        readonly property real borderWidth: 1
        readonly property real radius: 20
    }
    // The glass panel: cards of the profile, the voice security note.
    readonly property GlassPanelStyle glassPanel: GlassPanelStyle {
        color: theme.panel
        borderColor: theme.line
    }

    component TextFieldStyle: QtObject {
        property color fill
        property color borderColor
        property color focusBorderColor
        property color errorBorderColor
        property color labelColor
        property color hintColor
        readonly property real padding: 14
        readonly property real radius: 14
        readonly property real borderWidth: 1
        readonly property real focusBorderWidth: 1.2
        readonly property real labelSize: 13
        readonly property real hintSize: 13
        property color textColor
        property color selectionColor
        property color errorColor
        property color counterColor
        readonly property real textSize: 14
        readonly property real errorSize: 12
        readonly property real counterSize: 11
        // The field itself, without its label and the lines under it; the text sits centred
        // in it, with at least this much above and below.
        readonly property real height: 44
        readonly property real verticalPadding: 12
        // A multi-line field's: one line of it is as tall as a one-line field.
        readonly property real areaVerticalPadding: 11
        // The leading icon and the gap after it.
        readonly property real iconSize: 20
        readonly property real iconGap: 10
    }
    readonly property TextFieldStyle textField: TextFieldStyle {
        fill: theme.inputFill
        borderColor: theme.line
        focusBorderColor: theme.primary
        errorBorderColor: theme.error
        labelColor: theme.secondaryText
        hintColor: theme.mutedText
        textColor: theme.text
        selectionColor: theme.withAlpha(theme.primary, 0.45)
        errorColor: theme.error
        counterColor: theme.mutedText
    }

    component ButtonStyle: QtObject {
        property color filledBackground
        property color outlinedForeground
        property color outlinedBorderColor
        property color textButtonColor
        property color iconButtonColor
        readonly property real radius: 14
        readonly property real outlinedMinWidth: 44
        readonly property real outlinedMinHeight: 44
        readonly property real outlinedLabelSize: 13
        readonly property int outlinedLabelWeight: Font.Medium
    }
    readonly property ButtonStyle button: ButtonStyle {
        filledBackground: theme.primary
        outlinedForeground: theme.text
        outlinedBorderColor: theme.line
        textButtonColor: theme.lightViolet
        iconButtonColor: theme.secondaryText
    }

    // Round dots that show a state beside its text, smallest first.
    component StatusDotSizes: QtObject {
        readonly property real xsmall: 6   // inside a status chip
        readonly property real small: 7    // the connection line of a room
        readonly property real medium: 8   // an unread notification
        readonly property real large: 10   // the state of a call
    }
    readonly property StatusDotSizes statusDot: StatusDotSizes {}

    component NavigationStyle: QtObject {
        property color color
        property color indicatorColor
        property color labelColor
        property color selectedLabelColor
        property color iconColor
        property color selectedIconColor
        property real labelSize
        property string labelFamily
    }
    readonly property NavigationStyle navigationBar: NavigationStyle {
        color: theme.panel
        indicatorColor: theme.withAlpha(theme.primary, 0.22)
        labelColor: theme.secondaryText
        selectedLabelColor: theme.secondaryText
        iconColor: theme.mutedText
        selectedIconColor: theme.lightViolet
        labelSize: 11
        labelFamily: theme.bodyFamily
    }
    readonly property NavigationStyle navigationRail: NavigationStyle {
        color: theme.panel
        indicatorColor: theme.withAlpha(theme.primary, 0.22)
        labelColor: theme.mutedText
        selectedLabelColor: theme.text
        iconColor: theme.mutedText
        selectedIconColor: theme.lightViolet
        labelSize: 12
        labelFamily: theme.bodyFamily
    }

    component SurfaceStyle: QtObject {
        property color color
        property color borderColor: "transparent"
        property color textColor
        property real borderWidth: 0
        property real radius: 0
        property real textSize: 0
    }
    readonly property SurfaceStyle snackBar: SurfaceStyle {
        color: theme.raised
        textColor: theme.text
        radius: 14
    }
    readonly property SurfaceStyle toolTip: SurfaceStyle {
        color: theme.raised
        borderColor: theme.line
        borderWidth: 1
        textColor: theme.text
        radius: 8
        textSize: 11
    }
    // Bottom sheets round their top corners only.
    readonly property SurfaceStyle bottomSheet: SurfaceStyle {
        color: theme.panel
        textColor: theme.text
        radius: 24
    }
    readonly property SurfaceStyle dialog: SurfaceStyle {
        color: theme.panel
        textColor: theme.text
        radius: 22
    }
    // Flat, no outer margin.
    readonly property SurfaceStyle card: SurfaceStyle {
        color: theme.panel
        borderColor: theme.line
        borderWidth: 1
        textColor: theme.text
        radius: 20
    }
    readonly property SurfaceStyle appBar: SurfaceStyle {
        color: "transparent"
        textColor: theme.text
    }
    readonly property font appBarTitle: Qt.font({ family: headingFamily, pixelSize: 18, weight: Font.DemiBold, letterSpacing: -0.4 })

    component CheckBoxStyle: QtObject {
        property color checkedFill
        property color uncheckedFill: "transparent"
        property color borderColor
        readonly property real radius: 5
    }
    readonly property CheckBoxStyle checkBox: CheckBoxStyle {
        checkedFill: theme.primary
        borderColor: theme.mutedText
    }

    readonly property color dividerColor: line
    readonly property real dividerThickness: 1
    readonly property color progressColor: primary

    // A role at another opacity, for fills and borders derived from it.
    function withAlpha(c: color, a: real): color {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
}
