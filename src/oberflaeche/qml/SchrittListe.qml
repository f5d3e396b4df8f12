import QtQuick
import QtQuick.Layouts
import "Anleitungstext.js" as Anleitungstext

// The numbered steps of one permission's guide.
ColumnLayout {
    id: liste
    property string art: "bildschirm"
    spacing: 9
    Layout.fillWidth: true

    Repeater {
        model: Anleitungstext.schritte(liste.art, dienst.sprache === "de", dienst.programm,
                                       dienst.freigabewege.dialog === true)
        delegate: RowLayout {
            required property string modelData
            required property int index
            spacing: 10
            Layout.fillWidth: true
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                radius: 11
                color: dienst.farben.akzent
                Text {
                    anchors.centerIn: parent
                    text: index + 1
                    font.pixelSize: 12
                    font.bold: true
                    color: dienst.farben.akzentText
                }
            }
            Text {
                objectName: "schritt"
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                topPadding: 2
                text: modelData
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: dienst.farben.text
                wrapMode: Text.Wrap
            }
        }
    }
}
