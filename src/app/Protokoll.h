#pragma once
// The session log: one UTF-8 file, one line per event, written by one
// serial thread ("vok.protokoll") so callers never block and never fail.
//
// Line: "yyyy-MM-dd HH:mm:ss" (local time of the call), two spaces, text, LF.
// The text is shown as basis/Utf8.h's anzeigbar() makes it, so no caller's
// text (a helper's name) can break or forge lines; at most zeichenGrenze
// characters.
// Before each append a file above 2,000,000 bytes is cut to its last
// 1,000,000 bytes. Every file-system error is swallowed.

#include <filesystem>
#include <string_view>

namespace vok {

class Protokoll {
 public:
  static constexpr std::size_t zeichenGrenze = 2000;

  // Formats the line now and queues the append; returns at once.
  static void schreiben(std::string_view text);

  // $XDG_DATA_HOME (else ~/.local/share) / "VOK Remote macOS Client" / "sitzung.log".
  // Creates the folder on every evaluation (errors ignored).
  static std::filesystem::path datei();

  // Blocks until every line queued before the call is on disk (or lost).
  static void warten();

  // The line exactly as it is appended (used by tests).
  static std::string zeile(std::string_view text);
};

}  // namespace vok
