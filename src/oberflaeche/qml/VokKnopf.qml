import QtQuick
import QtQuick.Controls.Basic

// The window's button: plain, primary (haupt) or dangerous (gefahr).
Button {
    id: knopf
    property bool haupt: false
    property bool gefahr: false
    property string symbol: ""
    property string tipp: ""
    readonly property bool istKnopf: true

    font.pixelSize: 13
    font.weight: Font.Medium
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: down ? 0.7 : (enabled ? 1.0 : 0.45)

    ToolTip.visible: hovered && tipp !== ""
    ToolTip.delay: 600
    ToolTip.text: tipp
    Accessible.name: text
    Accessible.description: tipp
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Row {
        spacing: 6
        Symbol {
            visible: knopf.symbol !== ""
            name: knopf.symbol
            groesse: 14
            farbe: beschriftung.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: beschriftung
            text: knopf.text
            textFormat: Text.PlainText
            font: knopf.font
            color: knopf.haupt ? dienst.farben.akzentText : dienst.farben.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Item {
        implicitWidth: 40
        implicitHeight: 26
        // Soft glow under primary buttons.
        Rectangle {
            visible: knopf.haupt
            anchors.fill: parent
            anchors.margins: -2
            radius: 9
            color: "transparent"
            border.width: 3
            border.color: Qt.rgba(dienst.farben.akzent.r, dienst.farben.akzent.g, dienst.farben.akzent.b, 0.25)
        }
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: knopf.haupt ? dienst.farben.akzent
                 : knopf.gefahr ? Qt.rgba(dienst.farben.gefahr.r, dienst.farben.gefahr.g, dienst.farben.gefahr.b, 0.25)
                 : dienst.farben.flaeche2
            border.width: knopf.visualFocus ? 2 : 1
            border.color: knopf.visualFocus ? dienst.farben.text
                        : knopf.gefahr ? Qt.rgba(dienst.farben.gefahr.r, dienst.farben.gefahr.g, dienst.farben.gefahr.b, 0.6)
                        : dienst.farben.linie
        }
    }
}
