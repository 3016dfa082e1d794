import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Halvarn.Theme

// The error box: an error icon, the message, and with `showRetry` a "Повторить" text button
// that emits retry().
Rectangle {
    id: box

    property string message
    property bool showRetry: false
    signal retry()

    implicitWidth: 2 * 14 + icon.width + row.spacing + Math.min(messageText.implicitWidth, 480)
                   + (retryButton.visible ? row.spacing + retryButton.implicitWidth : 0)
    implicitHeight: 2 * 14 + row.implicitHeight
    radius: HvTheme.radius.medium
    color: HvTheme.withAlpha(HvTheme.error, 0.08)
    border.color: HvTheme.withAlpha(HvTheme.error, 0.35)
    border.width: 1
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: HvTheme.spacing.xlarge
        spacing: HvTheme.spacing.regular

        HvIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            name: "error_outline"
            size: HvTheme.iconSize.medium
            color: HvTheme.error
        }
        Text {
            id: messageText
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - icon.width - row.spacing
                   - (retryButton.visible ? retryButton.width + row.spacing : 0)
            text: box.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HvTheme.errorText
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.small
        }
        Button {
            id: retryButton
            visible: box.showRetry
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            text: "Повторить"
            Accessible.role: Accessible.Button
            Accessible.name: text
            topInset: 0
            bottomInset: 0
            leftPadding: HvTheme.spacing.regular
            rightPadding: HvTheme.spacing.regular
            implicitHeight: 30
            font.family: HvTheme.bodyFamily
            font.pixelSize: HvTheme.textSize.small
            font.weight: Font.DemiBold
            font.capitalization: Font.MixedCase
            Material.foreground: HvTheme.button.textButtonColor
            onClicked: box.retry()
        }
    }
}
