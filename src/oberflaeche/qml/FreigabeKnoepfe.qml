import QtQuick
import QtQuick.Layouts

// The helper buttons of a permission guide. Where the desktop has a page
// for the permission the first opens it; where it asks in a dialog of its
// own (Wayland) the first opens that; on X11 it checks again and the
// service says in a notice what is missing. Resetting and showing the
// program file only exist where grants are remembered or a page lists them.
RowLayout {
    id: knoepfe
    property string art: "bildschirm"
    spacing: 8
    Layout.fillWidth: true

    function t(de, en) { return dienst.sprache === "de" ? de : en }

    VokKnopf {
        objectName: "einstellungenOeffnen"
        haupt: true
        text: dienst.freigabewege.seite ? knoepfe.t("Einstellungen öffnen", "Open Settings")
              : dienst.freigabewege.dialog ? knoepfe.t("Freigabe anfragen", "Ask for permission")
              : knoepfe.t("Erneut prüfen", "Check again")
        tipp: dienst.freigabewege.seite
              ? knoepfe.t("Die richtige Seite der Systemeinstellungen direkt öffnen", "Open the right page of System Settings directly")
              : dienst.freigabewege.dialog
              ? knoepfe.t("Den Freigabe-Dialog des Desktops öffnen", "Open the desktop’s permission dialog")
              : knoepfe.t("Noch einmal prüfen und sagen, was fehlt", "Check again and say what is missing")
        onClicked: dienst.einstellungenOeffnen(knoepfe.art)
    }
    VokKnopf {
        objectName: "eintragZuruecksetzen"
        visible: knoepfe.art === "steuerung" && dienst.freigabewege.eintraege
        text: knoepfe.t("Eintrag zurücksetzen", "Reset entry")
        tipp: knoepfe.t("Alten Eintrag von " + dienst.programm + " in Bedienungshilfen löschen und neu anfragen. Danach den Schalter wieder einschalten.",
                        "Remove the old " + dienst.programm + " entry from Accessibility and ask again. Then turn the switch on again.")
        onClicked: dienst.steuerungZuruecksetzen()
    }
    VokKnopf {
        objectName: "programmZeigen"
        visible: dienst.freigabewege.seite
        text: knoepfe.t(dienst.programm + " im Dateimanager zeigen", "Show " + dienst.programm + " in the file manager")
        tipp: knoepfe.t("Zum Hineinziehen in die Liste der Systemeinstellungen", "To drag into the list in System Settings")
        onClicked: dienst.programmZeigen()
    }
}
