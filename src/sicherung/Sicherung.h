#pragma once
// Settings backup: all settings except the ones that identify this machine
// or reach its secrets, as a ZIP that other machines can import.
//
// ZIP layout: folder "VOK Remote macOS Client/" with "einstellungen.plist"
// (XML property list, a dictionary) and "vok-remote-sicherung.json" (a
// pretty-printed description). Import reads only the settings entry, from
// that folder or from the top level, and never the description.
//
// Export builds the archive in memory, writes it beside the destination and
// renames it over the destination, so a failed export leaves an older
// backup in place. Import stores every accepted key in one atomic write.
//
// Stateless; runs on the calling thread. Texts are in the user's language.

#include <filesystem>
#include <set>
#include <string>

#include "app/Einstellungen.h"

namespace vok {

class Sicherung {
 public:
  static constexpr const char* ordner = "VOK Remote macOS Client";
  static constexpr const char* einstellungenDatei = "einstellungen.plist";
  static constexpr const char* beschreibungDatei = "vok-remote-sicherung.json";
  // Larger settings entries are not read (a real one has a few kilobytes).
  static constexpr std::uint64_t maxEinstellungen = 4 << 20;

  // Never exported or imported.
  static const std::set<std::string>& ausgenommen();
  // Exported, but never imported: a pasted cloud address would receive this
  // machine's module key with its next report.
  static const std::set<std::string>& nichtEinzulesen();

  struct Ergebnis {
    bool ok;
    std::string meldung;
  };

  // `rechner`: the computer's name ("" gives "Mac").
  static Ergebnis exportieren(const Einstellungen& speicher, const std::filesystem::path& nach,
                              const std::string& rechner);
  static Ergebnis importieren(Einstellungen& speicher, const std::filesystem::path& von);

  // The filtered settings as written into the ZIP.
  static Wert::Woerterbuch exportierbar(const Wert::Woerterbuch& alle);
};

}  // namespace vok
