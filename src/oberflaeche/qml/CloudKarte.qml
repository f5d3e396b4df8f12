import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The VOK Cloud link: pairing with address and code, or the linked state
// with unlinking. Switches form by itself when the link changes.
Karte {
    id: karte
    objectName: "karteCloud"
    visible: dienst.cloudDa
    titel: "VOK Cloud"
    symbol: "cloud"

    property string adresse: ""
    property string code: ""
    property string meldung: ""
    property bool meldungOk: true
    property bool laeuft: false

    function t(de, en) { return dienst.sprache === "de" ? de : en }
    function verknuepfen() {
        if (laeuft) return
        laeuft = true
        meldung = "…"
        meldungOk = true
        dienst.cloudVerknuepfen(adresse, code)
    }

    Connections {
        target: dienst
        function onCloudVerknuepfung(ergebnis) {
            karte.laeuft = false
            karte.meldungOk = ergebnis === ""
            if (ergebnis === "") {
                karte.meldung = karte.t("Mit der VOK Cloud verknüpft.", "Linked with the VOK Cloud.")
                karte.code = ""
            } else if (ergebnis === "kopplungscode") {
                karte.meldung = karte.t("Der Kopplungscode ist falsch oder abgelaufen.", "The pairing code is wrong or has expired.")
            } else if (ergebnis === "eingabe") {
                karte.meldung = karte.t("Bitte Adresse und Kopplungscode eingeben.", "Please enter address and pairing code.")
            } else if (ergebnis === "nichtErreichbar") {
                karte.meldung = karte.t("Die Cloud ist unter dieser Adresse nicht erreichbar.", "The cloud cannot be reached at this address.")
            } else {
                karte.meldung = karte.t("Die Cloud hat die Verknüpfung abgelehnt.", "The cloud refused the link.")
            }
        }
        function onCloudGetrennt() {
            karte.meldung = karte.t("Von der VOK Cloud getrennt.", "Unlinked from the VOK Cloud.")
            karte.meldungOk = true
        }
    }

    // Linked.
    ColumnLayout {
        objectName: "cloudVerknuepft"
        visible: dienst.cloudVerknuepft
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: karte.t("Dieser Mac ist mit deiner VOK Cloud verknüpft. Verwalter der Cloud öffnen ihn dort über das Menü und steuern ihn direkt im Browser.",
                          "This Mac is linked to your VOK Cloud. Cloud administrators open it from the menu there and control it right in the browser.")
            font.pixelSize: 13
            color: dienst.farben.text2
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TextEdit {
            objectName: "cloudBasis"
            text: dienst.cloudBasis
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: dienst.farben.text
            selectionColor: dienst.farben.auswahl
            selectedTextColor: dienst.farben.text
            wrapMode: TextEdit.WrapAnywhere
            Layout.fillWidth: true
        }
        Text {
            objectName: "cloudStatus"
            text: dienst.cloudFehler !== "" ? karte.t("Die Cloud ist gerade nicht erreichbar.", "The cloud cannot be reached right now.")
                                            : karte.t("Verknüpft.", "Linked.")
            font.pixelSize: 12
            color: dienst.cloudFehler !== "" ? dienst.farben.gefahr : dienst.farben.ok
        }
        Text {
            text: karte.t("Damit die Cloud diesen Mac erreicht, muss Fernzugriff erlauben eingeschaltet sein und das Programm laufen. Für einen Mac, an dem niemand sitzt, zusätzlich Beim Anmelden starten und die automatische Anmeldung.",
                          "For the cloud to reach this Mac, remote access must be allowed and the app must be running. For a Mac nobody sits at, also turn on Start at login and automatic login.")
            font.pixelSize: 12
            color: dienst.farben.text2
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        VokKnopf {
            objectName: "cloudTrennen"
            text: karte.t("Trennen", "Disconnect")
            tipp: karte.t("Verknüpfung mit der Cloud lösen", "Unlink from the cloud")
            gefahr: true
            onClicked: dienst.cloudTrennen()
        }
    }

    // Not linked.
    ColumnLayout {
        objectName: "cloudNichtVerknuepft"
        visible: !dienst.cloudVerknuepft
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: karte.t("In der Cloud unter Setup › Programme › Verknüpfen bekommst du Adresse und Kopplungscode. Danach steht dieser Mac im Menü der Cloud.",
                          "In the cloud under Setup › Programs › Link you get the address and pairing code. After that this Mac appears in the cloud menu.")
            font.pixelSize: 13
            color: dienst.farben.text2
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Eingabefeld {
            objectName: "cloudAdresse"
            Layout.fillWidth: true
            text: karte.adresse
            onTextEdited: karte.adresse = text
            placeholderText: karte.t("Adresse der Cloud, z. B. ", "Cloud address, e.g. ") + "https://cloud.example.com"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Eingabefeld {
                objectName: "cloudCode"
                Layout.fillWidth: true
                text: karte.code
                onTextEdited: karte.code = text
                placeholderText: karte.t("Kopplungscode", "Pairing code")
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                onAccepted: karte.verknuepfen()
            }
            VokKnopf {
                objectName: "cloudVerknuepfen"
                text: karte.t("Verknüpfen", "Link")
                tipp: karte.t("Mit der Cloud verknüpfen", "Link with the cloud")
                haupt: true
                enabled: !karte.laeuft
                onClicked: karte.verknuepfen()
            }
        }
    }

    Text {
        objectName: "cloudMeldung"
        visible: karte.meldung !== ""
        text: karte.meldung
        font.pixelSize: 12
        color: karte.meldungOk ? dienst.farben.ok : dienst.farben.gefahr
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
