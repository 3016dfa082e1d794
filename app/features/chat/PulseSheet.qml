import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvarn.Theme
import Halvarn.Elements
import Halvarn.App
import Halvarn.Chat

// A pulse: a one-time pass into the room with its countdown, live status, link, copy,
// share and QR code. The countdown and the status run only while the sheet is open.
HvBottomSheet {
    id: sheet

    property ChatController holder
    readonly property alias logic: logic
    property bool qrShown: false

    signal notice(string text)

    function show(pulse) {
        logic.pulse = pulse
        qrShown = false
        open()
    }

    objectName: "pulseSheet"
    resizable: false
    showHandle: false
    maxWidth: 560
    maxFraction: 0.96
    dimColor: HvTheme.deepScrim
    sheetColor: "transparent"

    onOpened: logic.active = true
    onClosed: logic.active = false
    onAboutToShow: countdownScale.restart()

    PulseSheetActions {
        id: logic
        holder: sheet.holder
        onNotice: (text) => sheet.notice(text)
    }

    Rectangle {
        id: panel
        width: parent.width
        // At most what the window leaves the sheet: the rest scrolls.
        height: Math.min(content.implicitHeight + 40, Math.floor(sheet.windowHeight * sheet.maxFraction))
        color: HvTheme.bottomSheet.color
        radius: HvTheme.bottomSheet.radius
        border.color: HvTheme.line

        Flickable {
            anchors.fill: parent
            contentHeight: content.implicitHeight + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            x: 22
            y: 20
            width: panel.width - 44
            spacing: HvTheme.spacing.large

            RowLayout {
                Layout.fillWidth: true
                spacing: HvTheme.spacing.regular
                // The pulse mark: a pink dot whose glow breathes.
                Item {
                    id: mark
                    implicitWidth: 24
                    implicitHeight: 24
                    property real v
                    SequentialAnimation on v {
                        running: sheet.visible
                        loops: Animation.Infinite
                        NumberAnimation { from: 0; to: 1; duration: 2000; easing.type: Easing.InOutSine }
                        NumberAnimation { from: 1; to: 0; duration: 2000; easing.type: Easing.InOutSine }
                    }
                    // The glow item reaches past the dot it lights on every side.
                    BoxGlow {
                        id: glow
                        anchors.centerIn: parent
                        width: 12 + 2 * glow.reach
                        height: 12 + 2 * glow.reach
                        radius: 6
                        color: HvTheme.withAlpha(HvTheme.accent, 0.5)
                        spread: 1 + 3 * mark.v
                        blurRadius: 6 + 8 * mark.v
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        radius: width / 2
                        color: HvTheme.accent
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "ИМПУЛЬС · ЖИВОЙ ПРОПУСК"
                    color: HvTheme.accent
                    font.family: HvTheme.bodyFamily
                    font.weight: Font.DemiBold
                    font.pixelSize: HvTheme.textSize.caption
                    font.letterSpacing: 1.6
                }
                HvIconButton {
                    objectName: "closeButton"
                    iconName: "close"
                    toolTip: "Закрыть"
                    onClicked: sheet.close()
                }
            }

            Text {
                objectName: "roomTitle"
                Layout.fillWidth: true
                text: logic.roomTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HvTheme.text
                font: HvTheme.titleLarge
            }

            RowLayout {
                objectName: "keyRow"
                visible: logic.carriesKey
                spacing: HvTheme.spacing.small
                HvIcon { name: "vpn_key"; size: 16; color: HvTheme.online }
                Text {
                    text: "E2E-ключ уже внутри ссылки и QR"
                    color: HvTheme.online
                    font: HvTheme.bodySmall
                }
            }

            Text {
                Layout.fillWidth: true
                text: "Одно касание — и получатель внутри. Ссылка сгорит после входа."
                wrapMode: Text.Wrap
                color: HvTheme.secondaryText
                font: HvTheme.bodyMedium
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: HvTheme.spacing.regular
                // Equal-width figures: each character in a cell as wide as the widest digit.
                Row {
                    id: countdown
                    objectName: "countdown"
                    readonly property string text: logic.countdown
                    readonly property color tint: logic.lastMinute ? HvTheme.accent : HvTheme.text
                    transformOrigin: Item.Left
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    FontMetrics { id: figures; font: countdownFont.font }
                    Text { id: countdownFont; visible: false; font: HvTheme.countdown }
                    Repeater {
                        model: countdown.text.length
                        Text {
                            required property int index
                            readonly property string glyph: countdown.text.charAt(index)
                            width: glyph === ":" ? figures.advanceWidth(":") : figures.advanceWidth("0")
                            horizontalAlignment: Text.AlignHCenter
                            text: glyph
                            color: countdown.tint
                            font: countdownFont.font
                        }
                    }
                    NumberAnimation on scale {
                        id: countdownScale
                        from: 0.92
                        to: 1
                        duration: 500
                        easing.type: Easing.OutCubic
                    }
                }
                Text {
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 8
                    Layout.fillWidth: true
                    text: "до затухания"
                    color: logic.lastMinute ? HvTheme.accent : HvTheme.secondaryText
                    font: HvTheme.bodySmall
                }
                // The status chip.
                Rectangle {
                    id: chip
                    objectName: "statusChip"
                    readonly property color tint: logic.statusRole === "accent" ? HvTheme.accent
                                                : logic.statusRole === "online" ? HvTheme.online
                                                : logic.statusRole === "error" ? HvTheme.error : HvTheme.primary
                    implicitWidth: chipRow.implicitWidth + 20
                    implicitHeight: chipRow.implicitHeight + 10
                    radius: height / 2
                    color: HvTheme.withAlpha(tint, 0.12)
                    border.color: HvTheme.withAlpha(tint, 0.35)
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: HvTheme.spacing.small
                        HvStatusDot {
                            anchors.verticalCenter: parent.verticalCenter
                            size: HvTheme.statusDot.xsmall
                            color: chip.tint
                        }
                        Text {
                            objectName: "statusText"
                            text: logic.statusLabel
                            // The redeemer's name is the member's own text, never markup.
                            textFormat: Text.PlainText
                            color: chip.tint
                            font.family: HvTheme.bodyFamily
                            font.weight: Font.DemiBold
                            font.pixelSize: HvTheme.textSize.small
                        }
                    }
                }
            }

            // The link without its key fragment.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: HvTheme.radius.medium
                color: HvTheme.inputFill
                border.color: HvTheme.line
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: HvTheme.spacing.xlarge
                    anchors.rightMargin: HvTheme.spacing.xsmall
                    Text {
                        objectName: "linkText"
                        Layout.fillWidth: true
                        text: logic.shownUrl
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: HvTheme.lightViolet
                        font: HvTheme.bodySmall
                    }
                    HvIconButton {
                        objectName: "copyButton"
                        iconName: "content_copy"
                        iconSize: 18
                        toolTip: "Копировать"
                        onClicked: logic.copy()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: HvTheme.spacing.regular
                HvFilledButton {
                    objectName: "shareButton"
                    Layout.fillWidth: true
                    text: "Отправить импульс"
                    iconName: "share"
                    onClicked: logic.share()
                }
                HvOutlinedButton {
                    objectName: "qrButton"
                    // Smaller than the send button beside it: the QR is the link's fallback.
                    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
                    topInset: 6
                    bottomInset: 6
                    horizontalPadding: HvTheme.spacing.medium
                    text: sheet.qrShown ? "Скрыть QR" : "QR"
                    onClicked: sheet.qrShown = !sheet.qrShown
                }
            }

            // The QR code of the full link, key fragment included.
            Item {
                objectName: "qrBox"
                Layout.fillWidth: true
                implicitHeight: sheet.qrShown ? qrColumn.implicitHeight : 0
                clip: true
                Behavior on implicitHeight { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }
                Column {
                    id: qrColumn
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: HvTheme.spacing.medium
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 210
                        height: 210
                        radius: HvTheme.radius.large
                        color: HvTheme.textOnAccent
                        QrCodeItem {
                            objectName: "qrCode"
                            anchors.centerIn: parent
                            width: 190
                            height: 190
                            margin: HvTheme.spacing.regular
                            text: logic.url
                            darkColor: HvTheme.background
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "QR — запасной сценарий для встречи лицом к лицу"
                        color: HvTheme.mutedText
                        font: HvTheme.bodySmall
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                text: "Ссылка одноразовая. В базе хранится только хеш. Не публикуйте её в открытых каналах."
                wrapMode: Text.Wrap
                color: HvTheme.mutedText
                font: HvTheme.labelSmall
            }
        }
        }
    }
}
