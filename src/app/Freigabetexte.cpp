/*
 * Builds the texts shown or logged when screen recording or input control is missing, refused or
 * newly granted. The notices pass through t(), which picks German or English at the time of the
 * call, so a notice already built keeps its language. The log line from protokoll() and the names
 * from name() are always German. protokoll() and abgelehnt() branch on the same reason words, so a
 * new word needs a branch in both or falls back to the general refusal by the system.
 */
#include "app/Freigabetexte.h"

#include "app/Programm.h"
#include "app/Sprache.h"

namespace vok::Freigabetexte {
namespace {

// Returns a string of its own because many callers pass texts joined with +, which are gone once
// the statement ends. Both languages are built on each call, even though one is used.
std::string t(std::string_view de, std::string_view en) {
  return std::string(Sprache::text(de, en));
}

// Set up during static initialisation, so the functions below must not be called from the
// initialiser of a global in another source file, where this may still be empty.
const std::string p = Programm::name;

}  // namespace

std::string name(FreigabeArt art) {
  return art == FreigabeArt::bildschirm ? "Bildschirmaufnahme" : "Bedienungshilfen";
}

// The permission and the reason are combined freely: bildschirm with "xtest" gives "Hinweis:
// Bildschirmaufnahme nicht möglich (X-Server ohne XTEST)". An unknown or empty reason ends in "vom
// System verweigert".
std::string protokoll(FreigabeArt art, const std::string& grund) {
  std::string warum;
  if (grund == "anzeige") {
    warum = "kein Display angegeben, DISPLAY ist leer";
  } else if (grund == "xserver") {
    warum = "X-Server nicht erreichbar oder Zugang verweigert";
  } else if (grund == "pixel") {
    warum = "X-Server gibt keine Bildpunkte heraus";
  } else if (grund == "xtest") {
    warum = "X-Server ohne XTEST";
  } else if (grund == "abgelehnt") {
    warum = "vom Benutzer abgelehnt";
  } else {
    warum = "vom System verweigert";
  }
  return "Hinweis: " + name(art) + " nicht möglich (" + warum + ")";
}

HinweisDaten abgelehnt(FreigabeArt art, const std::string& grund) {
  const bool bild = art == FreigabeArt::bildschirm;
  HinweisDaten h;
  h.symbol = "exclamationmark.shield";
  h.titel = bild ? t("Bildschirmaufnahme nicht möglich", "Screen recording not possible")
                 : t("Bedienungshilfen nicht möglich", "Accessibility not possible");
  // Starts with a space because it is appended to a finished sentence. The branches for "anzeige"
  // and "xserver" leave it out and tell the user how to start the program instead.
  const std::string folge = bild ? t(" Ohne sie sieht der Helfer deinen Bildschirm nicht.",
                                     " Without it the helper cannot see your screen.")
                                 : t(" Ohne sie kann der Helfer Maus und Tastatur nicht bedienen.",
                                     " Without it the helper cannot use mouse and keyboard.");
  if (grund == "anzeige") {
    h.text = t("Es ist kein Bildschirm angegeben (DISPLAY ist leer). " + p +
                   " läuft außerhalb der grafischen Sitzung; bitte aus der Desktop-Sitzung heraus starten.",
               "No display is set (DISPLAY is empty). " + p +
                   " runs outside the graphical session; please start it from within the desktop session.");
  } else if (grund == "xserver") {
    h.text = t("Der X-Server ist nicht erreichbar oder lässt " + p + " nicht zu. Bitte " + p +
                   " aus der Desktop-Sitzung heraus neu starten.",
               "The X server cannot be reached or does not let " + p + " in. Please restart " + p +
                   " from within the desktop session.");
  } else if (grund == "pixel") {
    h.text =
        t("Der X-Server gibt keine Bildpunkte heraus." + folge, "The X server hands out no pixels." + folge);
  } else if (grund == "xtest") {
    h.text =
        t("Dem X-Server fehlt die Erweiterung XTEST." + folge +
              " XTEST gehört zu jedem üblichen X-Server; sie fehlt nur, wenn er ohne sie gestartet wurde.",
          "The X server lacks the XTEST extension." + folge +
              " XTEST comes with every common X server; it is only missing when the server was started "
              "without it.");
  } else if (grund == "abgelehnt") {
    h.text = t("Die Freigabe wurde abgelehnt." + folge, "The permission was declined." + folge);
  } else {
    h.text = t("Das System erlaubt es nicht." + folge, "The system does not allow it." + folge);
  }
  return h;
}

HinweisDaten veraltet() {
  HinweisDaten h;
  h.symbol = "exclamationmark.shield";
  h.titel = t("Bildschirmaufnahme fehlt trotz Eintrag", "Screen recording missing despite entry");
  // The text quotes the button “Freigeben” or “Grant” and the path through the system settings, so
  // it has to change along with those labels.
  h.text = t("Steht „" + p +
                 "“ in Systemeinstellungen › Bildschirmaufnahme schon drin, gehört der Eintrag "
                 "vermutlich zu einer älteren Version. So geht es: alten Eintrag „" +
                 p +
                 "“ markieren und mit „–“ entfernen, dann hier „Freigeben“ klicken und den neuen Eintrag "
                 "einschalten. " +
                 p + " startet danach von selbst neu.",
             "If “" + p +
                 "” is already listed in System Settings › Screen Recording, the entry probably "
                 "belongs to an older version. Do this: select the old “" +
                 p + "” entry and remove it with “–”, then click “Grant” here and turn the new entry on. " +
                 p + " then restarts by itself.");
  return h;
}

HinweisDaten erkannt() {
  HinweisDaten h;
  h.symbol = "checkmark.shield";
  h.titel = t("Freigabe erkannt – " + p + " startet neu", "Permission detected – " + p + " restarts");
  h.text =
      t("Die Bildschirmaufnahme ist jetzt erlaubt. Damit macOS sie übernimmt, startet " + p + " einmal neu.",
        "Screen recording is now allowed. " + p + " restarts once so macOS applies it.");
  // Only this notice sets a duration; the others keep the default of HinweisDaten.
  h.dauer = std::chrono::seconds(3);
  return h;
}

}  // namespace vok::Freigabetexte
