import QtQuick
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// The brand side of the wide sign-in layout.
Rectangle {
    id: panel

    implicitHeight: 520
    radius: HvTheme.radius.brandPanel
    color: HvTheme.panel
    border.color: HvTheme.line
    border.width: 1

    // A soft violet glow from the upper left.
    GradientBox {
        anchors.fill: parent
        radius: panel.radius
        startColor: HvTheme.withAlpha(HvTheme.primary, 0.22)
        endColor: HvTheme.withAlpha(HvTheme.primary, 0)
        start: Qt.point(0, 0)
        end: Qt.point(0.65, 0.75)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: HvTheme.spacing.hero
        spacing: 0

        HvLogo {
            size: HvTheme.logoSize.splash
            showName: true
            subtitle: "CLOSED CLUB"
        }
        Item { Layout.fillHeight: true }
        HvBadge {
            label: "ЗАКРЫТЫЙ КЛУБ"
            color: HvTheme.accent
        }
        Item { Layout.preferredHeight: 18 }
        GradientText {
            Layout.fillWidth: true
            text: "Свой круг.\nБез случайных\nлюдей."
            font: HvTheme.heroTitle
        }
        Item { Layout.preferredHeight: 18 }
        Text {
            Layout.fillWidth: true
            text: "Текстовые и голосовые комнаты Halvarn.\nИстория, инвайты, модерация и E2E — в одном приложении."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.secondaryText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.body
            lineHeight: 1.35
        }
        Item { Layout.fillHeight: true }
        Row {
            spacing: HvTheme.spacing.medium
            HvIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock"
                size: HvTheme.iconSize.small
                color: HvTheme.mutedText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Sanctum · Reverb · LiveKit"
                textFormat: Text.PlainText
                color: HvTheme.mutedText
                font: HvTheme.bodySmall
            }
        }
    }
}
