import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements

Rectangle {
    color: HvTheme.background

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        HvLogo {
            Layout.alignment: Qt.AlignHCenter
            size: HvTheme.logoSize.splash
            showName: true
            subtitle: "CLOSED CLUB"
        }
        Item { Layout.preferredHeight: 26 }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            running: true
        }
        Item { Layout.preferredHeight: 14 }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Подключаем закрытый клуб…"
            textFormat: Text.PlainText
            color: HvTheme.mutedText
            font: HvTheme.bodySmall
        }
    }
}
