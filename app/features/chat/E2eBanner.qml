import QtQuick
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

// Shown in an end-to-end room whose key the member has not entered.
Rectangle {
    id: banner

    signal openKey()

    implicitHeight: row.implicitHeight + 16
    radius: HvTheme.radius.medium
    color: HvTheme.withAlpha(HvTheme.accent, 0.10)
    border.color: HvTheme.withAlpha(HvTheme.accent, 0.32)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: HvTheme.spacing.xlarge
        anchors.rightMargin: HvTheme.spacing.small
        spacing: HvTheme.spacing.regular
        HvIcon { name: "lock"; size: 18; color: HvTheme.accent }
        Text {
            Layout.fillWidth: true
            text: "E2E-комната. Введите ключ, чтобы читать и писать."
            wrapMode: Text.Wrap
            color: HvTheme.text
            font: HvTheme.bodySmall
        }
        HvTextButton {
            objectName: "bannerKeyButton"
            text: "Ключ"
            onClicked: banner.openKey()
        }
    }
}
