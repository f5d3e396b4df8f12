import QtQuick
import QtQuick.Layouts

// The connection question as a window of its own, for when the main window
// is closed. It answers only the question it was opened for: left open past
// the time limit, a late answer changes nothing.
Window {
    id: frage
    objectName: "anfrageFenster"
    property string name: ""
    property real nummer: 0

    function antwort(ja) {
        dienst.antworten(ja, nummer)
        close()
    }

    title: dienst.programm
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    color: dienst.farben.flaeche
    width: 460
    height: inhalt.implicitHeight + 36
    onClosing: frage.destroy()

    Shortcut { sequences: ["Return", "Enter"]; onActivated: frage.antwort(true) }
    Shortcut { sequence: "Escape"; onActivated: frage.antwort(false) }

    ColumnLayout {
        id: inhalt
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10
        Text {
            text: dienst.t(frage.name + " möchte sich verbinden", frage.name + " wants to connect")
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: dienst.farben.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: dienst.t("Der Helfer sieht deinen Bildschirm und kann ihn steuern. Du kannst jederzeit trennen.",
                           "The helper sees your screen and can control it. You can disconnect at any time.")
            font.pixelSize: 13
            color: dienst.farben.text2
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            VokKnopf {
                objectName: "alertErlauben"
                text: dienst.t("Erlauben", "Allow")
                haupt: true
                onClicked: frage.antwort(true)
            }
            VokKnopf {
                objectName: "alertAblehnen"
                text: dienst.t("Ablehnen", "Decline")
                onClicked: frage.antwort(false)
            }
        }
    }
}
