import QtQuick
import QtQuick.Layouts

// The notice panel: symbol, title, text and a row of buttons, 460 points
// wide, in the theme's colours. It floats above other windows and never
// takes the keyboard focus.
Window {
    id: panel
    objectName: "hinweis"
    property string titel: ""
    property string text: ""
    property string symbol: ""
    // Each entry: { titel, tipp, haupt }.
    property var knoepfe: []
    signal gedrueckt(int nummer)

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: dienst.farben.flaeche
    width: 460
    height: spalte.implicitHeight + 32
    title: titel

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 12
        border.width: 1
        border.color: Qt.rgba(dienst.farben.akzent.r, dienst.farben.akzent.g, dienst.farben.akzent.b, 0.6)
    }

    ColumnLayout {
        id: spalte
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 10
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Symbol { name: panel.symbol; groesse: 18; farbe: dienst.farben.akzent }
            Text {
                objectName: "hinweisTitel"
                text: panel.titel
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: dienst.farben.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Text {
            objectName: "hinweisText"
            text: panel.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: dienst.farben.text2
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            objectName: "hinweisKnoepfe"
            visible: panel.knoepfe.length > 0
            spacing: 8
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Repeater {
                model: panel.knoepfe
                delegate: VokKnopf {
                    required property var modelData
                    required property int index
                    objectName: "hinweisKnopf" + index
                    text: modelData.titel
                    tipp: modelData.tipp
                    haupt: modelData.haupt
                    focusPolicy: Qt.NoFocus
                    onClicked: panel.gedrueckt(index)
                }
            }
        }
    }
}
