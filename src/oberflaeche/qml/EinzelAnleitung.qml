import QtQuick
import QtQuick.Layouts
import "Anleitungstext.js" as Anleitungstext

// The guide for one permission: its steps, the helper buttons, for the
// screen a restart, and Close (Escape).
Blatt {
    id: anleitung
    objectName: "anleitung"
    property string art: "bildschirm"
    readonly property bool frei: art === "bildschirm" ? dienst.bildschirmFrei : dienst.steuerungFrei
    signal schliessen()
    onGeschlossen: schliessen()

    function t(de, en) { return dienst.sprache === "de" ? de : en }

    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Symbol {
                name: anleitung.art === "bildschirm" ? "rectangle.dashed.badge.record" : "hand.point.up.left"
                groesse: 18
                farbe: dienst.farben.akzent
            }
            Text {
                objectName: "anleitungTitel"
                text: Anleitungstext.titel(anleitung.art, dienst.sprache === "de")
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: dienst.farben.text
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            RowLayout {
                objectName: "anleitungErteilt"
                visible: anleitung.frei
                spacing: 5
                Symbol { name: "checkmark.circle.fill"; farbe: dienst.farben.ok; groesse: 14 }
                Text { text: anleitung.t("Erteilt", "Granted"); font.pixelSize: 13; color: dienst.farben.ok }
            }
        }
        SchrittListe { art: anleitung.art }
        FreigabeKnoepfe { art: anleitung.art }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            VokKnopf {
                objectName: "anleitungNeustart"
                visible: anleitung.art === "bildschirm"
                text: anleitung.t(dienst.programm + " neu starten", "Restart " + dienst.programm)
                tipp: anleitung.t(dienst.programm + " beenden und sofort wieder öffnen",
                                  "Quit " + dienst.programm + " and open it again right away")
                onClicked: dienst.neuStarten()
            }
            Item { Layout.fillWidth: true }
            VokKnopf {
                objectName: "anleitungSchliessen"
                text: anleitung.t("Schließen", "Close")
                tipp: anleitung.t("Anleitung schließen", "Close the guide")
                onClicked: anleitung.close()
            }
        }
    }
}
