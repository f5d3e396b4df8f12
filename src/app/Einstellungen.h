#pragma once
// The settings store: one property list per settings domain, kept as an XML
// file "<ordner>/<domain>.plist".
//
// Every change is written through at once and replaces the file atomically
// (temporary file, fsync, rename), so a crash or a full disk leaves either
// the old or the new file. A file that cannot be parsed is moved aside as
// "<domain>.plist.unlesbar-<time>" with a log line, and the store starts
// empty; the user's file is never silently overwritten.
//
// Typed reads give none when the key is absent or holds another type.
// Safe to use from several threads at once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Wert.h"

namespace vok {

class Einstellungen {
 public:
  static constexpr const char* programmDomain = "de.vokwerk.remote.mac.client";
  static constexpr const char* alteDomain = "de.vokwerk.remote.mac";

  // $XDG_CONFIG_HOME (else ~/.config) / "vok-remote".
  static std::filesystem::path standardOrdner();

  // Loads the domain (an absent file is an empty store).
  static std::shared_ptr<Einstellungen> oeffnen(const std::filesystem::path& ordner,
                                                const std::string& domain);
  // Loads the domain only when its file exists and parses; none otherwise.
  static std::shared_ptr<Einstellungen> vorhandeneOeffnen(const std::filesystem::path& ordner,
                                                          const std::string& domain);

  std::optional<Wert> wert(const std::string& schluessel) const;
  std::optional<bool> wahrheit(const std::string& schluessel) const;
  std::optional<std::int64_t> ganzzahl(const std::string& schluessel) const;
  std::optional<std::string> text(const std::string& schluessel) const;
  Wert::Woerterbuch alle() const;

  // Store and write through. False when the file could not be written; the
  // value is then still held in memory for this run.
  bool setzen(const std::string& schluessel, Wert wert);
  bool entfernen(const std::string& schluessel);
  // Stores every entry in one write (keys not named stay as they are).
  // False when the file could not be written; nothing has changed then,
  // in memory or on disk.
  bool uebernehmen(const Wert::Woerterbuch& werte);

  const std::filesystem::path& datei() const { return datei_; }

  // From now on setzen() and entfernen() only note the change and return
  // true; the thread "vok.einstellungen" writes the newest state. For a
  // store that the window's thread changes, which must not wait on the disk.
  // When the thread cannot start, changes keep being written through.
  void imHintergrundSchreiben();
  // Blocks until every change made so far has been written (or failed).
  void warten();

  explicit Einstellungen(std::filesystem::path datei);
  ~Einstellungen();
  Einstellungen(const Einstellungen&) = delete;
  Einstellungen& operator=(const Einstellungen&) = delete;

 private:
  struct Schreiber;

  bool laden();
  // Under sperre_: writes through, or hands the write to the thread.
  bool aendern();
  bool speichern(const Wert::Woerterbuch& werte) const;

  std::filesystem::path datei_;
  mutable std::mutex sperre_;
  mutable std::mutex schreibSperre_;  // one write of the file at a time
  Wert::Woerterbuch werte_;
  // Last member: its thread is stopped (and has written) before the rest goes.
  std::unique_ptr<Schreiber> schreiber_;
};

// Property-list XML, as the backup writes and reads it as well.
std::string plistXml(const Wert::Woerterbuch& werte);
std::optional<Wert::Woerterbuch> plistLesen(const std::string& text);

}  // namespace vok
