/*
 * Keeps a table from token hash to either a running reservation or a block with an end second.
 * reservieren() loads the file on first use and claims the token; bestaetigen() turns the claim
 * into a block and saves the table, while freigeben() removes it. reservieren() has to come first,
 * since bestaetigen() does not load and would save a table without the file's entries.
 */
#include "cloud/BenutzteAusweise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <vector>

#include "app/Protokoll.h"
#include "basis/Datei.h"
#include "basis/Fd.h"
#include "netz/Krypto.h"

namespace vok {
namespace {

// A file larger than this is not ours to trust in full; its first part counts.
constexpr std::size_t dateiHoechstens = 8 * 1024 * 1024;

std::string hexKlein(std::string_view roh) {
  static constexpr char ziffern[] = "0123456789abcdef";
  std::string aus;
  for (const char c : roh) {
    const auto b = static_cast<unsigned char>(c);
    aus.push_back(ziffern[b >> 4]);
    aus.push_back(ziffern[b & 0x0F]);
  }
  return aus;
}

std::optional<std::string> rohAusHex(std::string_view hex) {
  // A SHA-256 hash has 32 bytes, hence 64 hex digits.
  if (hex.size() != 64) return std::nullopt;
  std::string roh;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned wert = 0;
    const auto [ende, fehler] = std::from_chars(hex.data() + i, hex.data() + i + 2, wert, 16);
    // from_chars stops at the first foreign character, so "4g" converts only the 4; the end check
    // rejects it.
    if (fehler != std::errc() || ende != hex.data() + i + 2) return std::nullopt;
    roh.push_back(static_cast<char>(wert));
  }
  return roh;
}

}  // namespace

BenutzteAusweise::BenutzteAusweise(std::filesystem::path datei) : datei_(std::move(datei)) {}

std::string BenutzteAusweise::hash(std::string_view token) {
  const Daten h = Krypto::sha256(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  return std::string(h.begin(), h.end());
}

bool BenutzteAusweise::reservieren(std::string_view token, std::int64_t jetzt) {
  const std::string h = hash(token);
  std::lock_guard lock(sperre_);
  ladenGesperrt();
  // Reservations carry no end second and are spared. A block until 100 still holds at 99 and is
  // dropped at 100.
  std::erase_if(eintraege_, [jetzt](const auto& e) { return !e.second.reserviert && e.second.bis <= jetzt; });
  // An existing entry, reserved or used, is left untouched and gives false. Lookup and insertion
  // share one lock, so only one of two simultaneous callers wins.
  return eintraege_.try_emplace(h, Eintrag{0, true}).second;
}

void BenutzteAusweise::bestaetigen(std::string_view token, std::int64_t bis) {
  {
    std::lock_guard lock(sperre_);
    eintraege_[hash(token)] = Eintrag{bis, false};
  }
  // Called after the lock is released: speichern() takes sperre_ itself and would deadlock.
  speichern();
}

void BenutzteAusweise::freigeben(std::string_view token) {
  const std::string h = hash(token);
  std::lock_guard lock(sperre_);
  auto it = eintraege_.find(h);
  // A confirmed entry stays, so a late release cannot make a used token valid again.
  if (it != eintraege_.end() && it->second.reserviert) eintraege_.erase(it);
}

std::size_t BenutzteAusweise::anzahl() const {
  std::lock_guard lock(sperre_);
  return eintraege_.size();
}

// The caller holds sperre_.
void BenutzteAusweise::ladenGesperrt() {
  if (geladen_) return;
  // Set before reading, so a missing file is not tried again on each call.
  geladen_ = true;
  std::ifstream ein(datei_, std::ios::binary);
  if (!ein) return;
  std::string inhalt(dateiHoechstens, '\0');
  ein.read(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  inhalt.resize(static_cast<std::size_t>(ein.gcount()));
  std::string_view rest(inhalt);
  while (!rest.empty()) {
    const auto zeilenEnde = rest.find('\n');
    const std::string_view zeile = rest.substr(0, zeilenEnde);
    // Moves on before the line is judged, so every `continue` below still makes progress.
    rest.remove_prefix(zeilenEnde == std::string_view::npos ? rest.size() : zeilenEnde + 1);
    const auto leer = zeile.find(' ');
    if (leer == std::string_view::npos) continue;
    const auto roh = rohAusHex(zeile.substr(0, leer));
    std::int64_t bis = 0;
    const std::string_view zahl = zeile.substr(leer + 1);
    const auto [ende, fehler] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), bis);
    // A malformed line costs only itself; the lines after it are still read.
    if (!roh || fehler != std::errc() || ende != zahl.data() + zahl.size()) continue;
    auto& e = eintraege_[*roh];
    // If a hash occurs twice, the later end second counts.
    e.bis = std::max(e.bis, bis);
  }
}

void BenutzteAusweise::speichern() {
  // Taken before the table is copied. Otherwise a writer with an older copy could finish last and
  // overwrite a newer file.
  std::lock_guard dateiLock(dateiSperre_);
  std::string inhalt;
  {
    std::lock_guard lock(sperre_);
    // Open reservations are not saved, so a check cut short by a restart does not block its token.
    for (const auto& [h, e] : eintraege_)
      if (!e.reserviert) inhalt += hexKlein(h) + " " + std::to_string(e.bis) + "\n";
  }
  std::error_code f;
  std::filesystem::create_directories(datei_.parent_path(), f);
  // In the same directory, so that rename() can replace the file in one step.
  const auto temp = datei_.string() + ".neu";
  bool ok = false;
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The mode given to open() applies only to a new file; fchmod() also covers a leftover one.
    // fsync() comes before the rename so that the final name never points to unwritten content.
    ok = fd.gueltig() && ::fchmod(fd.get(), 0600) == 0 && allesSchreiben(fd.get(), inhalt) &&
         ::fsync(fd.get()) == 0;
  }
  ok = ok && ::rename(temp.c_str(), datei_.c_str()) == 0;
  // The old file stays as it was, and the table in memory still blocks the token until the program
  // ends.
  if (!ok) {
    ::unlink(temp.c_str());
    Protokoll::schreiben("Warnung: benutzte Cloud-Ausweise nicht gespeichert");
  }
}

}  // namespace vok
