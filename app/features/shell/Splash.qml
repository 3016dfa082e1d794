import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    color: "#0B0B10"

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "HALVARN"
            color: "#F4F4F8"
            font.pixelSize: 58
            font.weight: Font.Black
            font.letterSpacing: 4
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "CLOSED CLUB"
            color: "#A78BFA"
            font.pixelSize: 14
            font.letterSpacing: 6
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
            color: "#8A8A99"
            font.pixelSize: 13
        }
    }
}
