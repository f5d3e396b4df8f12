import QtQuick
import QtQuick.Layouts

// A titled card: title with symbol, then the content, on the theme's surface.
Rectangle {
    id: karte
    property string titel: ""
    property string symbol: ""
    default property alias inhalt: spalte.data

    Layout.fillWidth: true
    implicitHeight: spalte.implicitHeight + 32
    radius: 12
    color: dienst.farben.flaeche
    border.width: 1
    border.color: dienst.farben.linie
    Accessible.role: Accessible.Grouping
    Accessible.name: titel

    ColumnLayout {
        id: spalte
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        RowLayout {
            spacing: 7
            Layout.fillWidth: true
            Symbol { name: karte.symbol; groesse: 16; farbe: dienst.farben.akzent }
            Text {
                objectName: "kartenTitel"
                text: karte.titel
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: dienst.farben.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
