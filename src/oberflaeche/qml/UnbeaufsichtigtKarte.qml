import QtQuick
import QtQuick.Layouts

// Unattended access: the fixed password, start at login, keep awake. The
// card keeps only what is being typed and its last message; everything else
// is the service's.
Karte {
    id: karte
    objectName: "karteUnbeaufsichtigt"
    titel: t("Unbeaufsichtigter Zugriff", "Unattended access")
    symbol: "lock.open.display"

    property string eingabe: ""
    property string meldung: ""
    property bool meldungOk: true
    readonly property bool gesetzt: dienst.festesPasswortGesetzt

    function t(de, en) { return dienst.sprache === "de" ? de : en }
    function speichern() {
        dienst.festesPasswortSpeichern(eingabe)
    }

    Connections {
        target: dienst
        function onFestesPasswortGespeichert(fehler) {
            if (fehler === "") {
                karte.eingabe = ""
                karte.meldung = karte.t("Gespeichert. Unbeaufsichtigter Zugriff ist eingeschaltet.", "Saved. Unattended access is on.")
                karte.meldungOk = true
            } else if (fehler === "kurz") {
                karte.meldung = karte.t("Mindestens 8 Zeichen.", "At least 8 characters.")
                karte.meldungOk = false
            } else if (fehler === "schluesselbund") {
                karte.meldung = karte.t("Schlüsselbund nicht erreichbar.", "Keychain not reachable.")
                karte.meldungOk = false
            }
        }
        function onFestesPasswortEntfernt(ok) {
            karte.meldung = ok ? karte.t("Festes Passwort entfernt.", "Fixed password removed.")
                               : karte.t("Schlüsselbund nicht erreichbar.", "Keychain not reachable.")
            karte.meldungOk = ok
        }
    }

    Text {
        text: karte.t("Für eigene Macs: Mit dem festen Passwort verbindet sich ein Helfer ohne Rückfrage. Das wechselnde Passwort gilt weiter.",
                      "For your own Macs: with the fixed password a helper connects without asking. The changing password keeps working.")
        font.pixelSize: 13
        color: dienst.farben.text2
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Eingabefeld {
            id: feld
            objectName: "festesPasswortFeld"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            text: karte.eingabe
            onTextEdited: karte.eingabe = text
            placeholderText: karte.gesetzt ? karte.t("Neues festes Passwort", "New fixed password")
                                           : karte.t("Festes Passwort (mind. 8 Zeichen)", "Fixed password (min. 8 characters)")
            tipp: karte.t("Wird nur im Schlüsselbund dieses Macs gespeichert, nie in Sicherungen",
                          "Stored only in this Mac's keychain, never in backups")
            onAccepted: karte.speichern()
        }
        VokKnopf {
            objectName: "festSpeichern"
            text: karte.t("Speichern", "Save")
            tipp: karte.t("Festes Passwort im Schlüsselbund speichern", "Save the fixed password in the keychain")
            haupt: true
            enabled: !dienst.festesPasswortAendertSich
            onClicked: karte.speichern()
        }
        VokKnopf {
            objectName: "festEntfernen"
            visible: karte.gesetzt
            text: karte.t("Entfernen", "Remove")
            tipp: karte.t("Unbeaufsichtigten Zugriff ausschalten", "Turn unattended access off")
            gefahr: true
            enabled: !dienst.festesPasswortAendertSich
            onClicked: dienst.festesPasswortEntfernen()
        }
    }
    Schalter {
        id: autostartSchalter
        objectName: "autostartSchalter"
        text: karte.t("Beim Anmelden starten", "Start at login")
        tipp: karte.t("Startet beim Anmelden in der Menüleiste. Nach einem Neustart des Macs nur erreichbar, wenn die automatische Anmeldung an ist.",
                      "Starts in the menu bar at login. After a Mac restart only reachable with automatic login turned on.")
        checked: dienst.autostart
        onToggled: {
            dienst.autostartSetzen(checked)
            // The state the system reports: a refused change flips back.
            checked = Qt.binding(function() { return dienst.autostart })
        }
    }
    Schalter {
        objectName: "wachSchalter"
        text: karte.t("Mac wach halten", "Keep Mac awake")
        tipp: karte.t("Solange Fernzugriff und festes Passwort an sind, geht der Mac nicht in den Ruhezustand (Bildschirm darf aus).",
                      "While remote access and the fixed password are on, the Mac does not go to sleep (the display may turn off).")
        checked: dienst.wachHalten
        onToggled: {
            dienst.wachHalten = checked
            checked = Qt.binding(function() { return dienst.wachHalten })
        }
    }
    Text {
        objectName: "festStatus"
        text: karte.meldung !== "" ? karte.meldung
              : karte.gesetzt ? karte.t("Unbeaufsichtigter Zugriff ist eingeschaltet.", "Unattended access is on.")
              : karte.t("Kein festes Passwort, jede Verbindung muss hier erlaubt werden.", "No fixed password, every connection must be allowed here.")
        font.pixelSize: 12
        // A message that went well (saved, removed) is green like the
        // standing "on" status; only the standing "off" status is grey.
        color: !karte.meldungOk ? dienst.farben.gefahr
               : (karte.meldung !== "" || karte.gesetzt) ? dienst.farben.ok : dienst.farben.text2
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
