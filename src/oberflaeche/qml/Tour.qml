import QtQuick
import QtQuick.Layouts
import "Anleitungstext.js" as Anleitungstext

// The setup tour: screen, input, then the last step. It starts at the first
// permission missing and moves on by itself a second after one is granted.
// Closing it in any way (Later, Escape, Done) is `fertig`.
Blatt {
    id: tour
    objectName: "tour"
    property int schritt: 0
    readonly property string art: schritt === 0 ? "bildschirm" : "steuerung"
    readonly property bool frei: art === "bildschirm" ? dienst.bildschirmFrei : dienst.steuerungFrei
    // Where a grant needs a restart the tour ends with one; elsewhere it
    // ends with the welcome.
    readonly property bool mitNeustart: dienst.freigabewege.neustart === true
    signal fertig()
    onGeschlossen: fertig()
    onAboutToShow: schritt = !dienst.bildschirmFrei ? 0 : (dienst.steuerungFrei ? 2 : 1)

    function t(de, en) { return dienst.sprache === "de" ? de : en }
    function weiter() {
        if (schritt < 2) schritt += 1
        else if (mitNeustart) dienst.neuStarten()
        else close()
    }

    Connections {
        target: dienst
        function onBildschirmFreiChanged() { if (dienst.bildschirmFrei && tour.schritt === 0) nachBildschirm.restart() }
        function onSteuerungFreiChanged() { if (dienst.steuerungFrei && tour.schritt === 1) nachSteuerung.restart() }
    }
    Timer { id: nachBildschirm; interval: 1000; onTriggered: if (tour.schritt === 0) tour.schritt = 1 }
    Timer { id: nachSteuerung; interval: 1000; onTriggered: if (tour.schritt === 1) tour.schritt = 2 }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: tour.opened
        onActivated: tour.weiter()
    }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Symbol { name: "wand.and.stars"; groesse: 18; farbe: dienst.farben.akzent }
            Text {
                text: tour.t("Einrichtung von " + dienst.programm, dienst.programm + " setup")
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: dienst.farben.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Row {
                spacing: 6
                Repeater {
                    model: 3
                    delegate: Rectangle {
                        required property int index
                        objectName: "tourPunkt" + index
                        width: 9
                        height: 9
                        radius: 4.5
                        color: index === tour.schritt ? dienst.farben.akzent
                             : index < tour.schritt ? dienst.farben.ok : dienst.farben.linie
                    }
                }
            }
        }
        Text {
            objectName: "tourSchritt"
            text: tour.t("Schritt " + (tour.schritt + 1) + " von 3", "Step " + (tour.schritt + 1) + " of 3")
            font.pixelSize: 12
            color: dienst.farben.text2
        }

        // Steps 1 and 2: one permission.
        ColumnLayout {
            visible: tour.schritt < 2
            spacing: 12
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    objectName: "tourTitel"
                    text: Anleitungstext.titel(tour.art, dienst.sprache === "de")
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: dienst.farben.text
                    Layout.fillWidth: true
                }
                RowLayout {
                    objectName: "tourErteilt"
                    visible: tour.frei
                    spacing: 5
                    Symbol { name: "checkmark.circle.fill"; farbe: dienst.farben.ok; groesse: 14 }
                    Text { text: tour.t("Erteilt", "Granted"); font.pixelSize: 13; color: dienst.farben.ok }
                }
            }
            SchrittListe { art: tour.art }
            FreigabeKnoepfe { art: tour.art }
        }

        // Step 3: the restart where one is needed, else the welcome.
        ColumnLayout {
            visible: tour.schritt === 2
            spacing: 10
            Layout.fillWidth: true
            Text {
                objectName: "tourTitel"
                text: tour.mitNeustart ? tour.t(dienst.programm + " neu starten", "Restart " + dienst.programm)
                                       : tour.t("Bereit für deinen Helfer", "Ready for your helper")
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: dienst.farben.text
            }
            Text {
                objectName: "tourText"
                text: tour.mitNeustart
                      ? tour.t("Damit macOS die Freigaben übernimmt, startet " + dienst.programm + " einmal neu. Danach kann sich dein Helfer mit VOK-ID und Passwort verbinden.",
                               dienst.programm + " restarts once so macOS applies the permissions. After that your helper can connect with VOK ID and password.")
                      : tour.t("Sind beide Freigaben erteilt, kann sich dein Helfer mit VOK-ID und Passwort verbinden. " + dienst.programm + " läuft dafür im Hintergrund weiter.",
                               "With both permissions granted, your helper can connect with VOK ID and password. " + dienst.programm + " keeps running in the background for that.")
                font.pixelSize: 13
                color: dienst.farben.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: [
                    { art: "bildschirm", de: "Bildschirmaufnahme", en: "Screen recording" },
                    { art: "steuerung", de: "Bedienungshilfen", en: "Accessibility" }
                ]
                delegate: RowLayout {
                    id: zeile
                    required property var modelData
                    readonly property bool frei: modelData.art === "bildschirm" ? dienst.bildschirmFrei : dienst.steuerungFrei
                    objectName: "tourStand_" + modelData.art
                    spacing: 8
                    Symbol {
                        name: zeile.frei ? "checkmark.circle.fill" : "exclamationmark.circle"
                        farbe: zeile.frei ? dienst.farben.ok : "orange"
                        groesse: 14
                    }
                    Text { text: tour.t(zeile.modelData.de, zeile.modelData.en); font.pixelSize: 13; color: dienst.farben.text }
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4
            VokKnopf {
                objectName: "tourSpaeter"
                text: tour.t("Später", "Later")
                tipp: tour.t("Tour schließen, über „Einrichtung“ jederzeit wieder öffnen", "Close the tour, reopen any time via “Setup”")
                onClicked: tour.close()
            }
            VokKnopf {
                objectName: "tourZurueck"
                visible: tour.schritt >= 1
                text: tour.t("Zurück", "Back")
                tipp: tour.t("Vorheriger Schritt", "Previous step")
                onClicked: tour.schritt -= 1
            }
            Item { Layout.fillWidth: true }
            VokKnopf {
                objectName: "tourWeiter"
                haupt: true
                text: tour.schritt < 2 ? tour.t("Weiter", "Next")
                    : tour.mitNeustart ? tour.t("App neu starten", "Restart app")
                    : tour.t("Fertig", "Done")
                tipp: tour.schritt < 2 ? tour.t("Nächster Schritt", "Next step")
                    : tour.mitNeustart ? tour.t(dienst.programm + " beenden und sofort wieder öffnen", "Quit " + dienst.programm + " and open it again right away")
                    : tour.t("Tour schließen", "Close the tour")
                onClicked: tour.weiter()
            }
        }
    }
}
