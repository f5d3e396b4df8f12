/*
 * Turns the settings into a ZIP and back. Export filters the dictionary, renders it as a property
 * list, packs it with a JSON description in zipBauen() and hands the finished bytes to ersetzen(),
 * which puts them on disk. Import runs the other way: it finds the settings entry, checks its
 * size, parses it, filters the keys again and passes the rest to the settings store. The export
 * helpers report the cause of a failure through `grund`, which goes to the log, while the user
 * gets a general message.
 */
#include "sicherung/Sicherung.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Datei.h"
#include "basis/Fd.h"
#include "basis/Zip.h"

namespace vok {
namespace {

bool systemSchluessel(const std::string& k) {
  // rfind(prefix, 0) can match at position 0 only, so this tests the beginning: "NSFoo" matches,
  // "meinNS" does not. A setting of our own named with such a prefix would be dropped from export
  // and import alike.
  return k.rfind("NS", 0) == 0 || k.rfind("Apple", 0) == 0 || k.rfind("com.apple", 0) == 0;
}

std::string zipFehler(zip_t* z) {
  const char* t = z != nullptr ? zip_strerror(z) : nullptr;
  return t != nullptr ? t : "ZIP";
}

// The archive as bytes, built in memory: nothing is written before it is complete.
std::optional<std::string> zipBauen(const std::string& plist, const std::string& json, std::string& grund) {
  zip_error_t fehler;
  zip_error_init(&fehler);
  ZipQuelle puffer(zip_source_buffer_create(nullptr, 0, 0, &fehler));
  if (!puffer) {
    grund = zip_error_strerror(&fehler);
    // Released only after the text has been copied into `grund`, because the message belongs to
    // the error object.
    zip_error_fini(&fehler);
    return std::nullopt;
  }
  zip_error_fini(&fehler);
  ZipArchiv z(zip_open_from_source(puffer.get(), ZIP_TRUNCATE, nullptr));
  if (!z) {
    grund = "ZIP";
    return std::nullopt;
  }
  // The archive holds one reference, this function the other: the bytes outlive zip_close.
  zip_source_keep(puffer.get());
  const std::string ordner = Sicherung::ordner;
  auto datei = [&](const std::string& name, const std::string& inhalt) {
    // The last argument 0 means libzip neither copies nor frees the bytes, so `inhalt` must stay
    // alive until zip_close() has read it. Both callers pass strings owned by exportieren().
    zip_source_t* q = zip_source_buffer(z.get(), inhalt.data(), inhalt.size(), 0);
    if (q == nullptr) return false;
    const zip_int64_t i = zip_file_add(z.get(), (ordner + "/" + name).c_str(), q, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      // A successful add hands the source to the archive; only after a failed one is it still ours
      // to free.
      zip_source_free(q);
      return false;
    }
    // Unix mode and file type sit in the upper 16 bits of the attributes: 0100644 is 0x81A4,
    // stored as 0x81A40000.
    return zip_file_set_external_attributes(z.get(), static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                            (S_IFREG | 0644u) << 16) == 0;
  };
  const zip_int64_t o = zip_dir_add(z.get(), ordner.c_str(), ZIP_FL_ENC_UTF_8);
  if (o < 0 ||
      zip_file_set_external_attributes(z.get(), static_cast<zip_uint64_t>(o), 0, ZIP_OPSYS_UNIX,
                                       (S_IFDIR | 0755u) << 16) != 0 ||
      !datei(Sicherung::einstellungenDatei, plist) || !datei(Sicherung::beschreibungDatei, json)) {
    grund = zipFehler(z.get());
    return std::nullopt;
  }
  // The entries are read and the archive is written into `puffer` here. A failed close leaves the
  // handle valid, so its error text can still be fetched; a successful one frees it, hence the
  // release() below.
  if (zip_close(z.get()) != 0) {
    grund = zipFehler(z.get());
    return std::nullopt;
  }
  z.release();  // closed

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(puffer.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      zip_source_open(puffer.get()) != 0) {
    grund = "ZIP";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(puffer.get(), bytes.data(), bytes.size());
  zip_source_close(puffer.get());
  // A short read or an error (-1) must not pass as a complete archive.
  if (n != static_cast<zip_int64_t>(bytes.size())) {
    grund = "ZIP";
    return std::nullopt;
  }
  return bytes;
}

// Beside the destination, then renamed over it: the old file stays until the new one is complete.
bool ersetzen(const std::filesystem::path& nach, const std::string& bytes, std::string& grund) {
  // A bare file name has an empty parent path. The temporary file has to be in the destination's
  // own directory, since rename() cannot cross file systems.
  auto ordner = nach.parent_path();
  if (ordner.empty()) ordner = ".";
  std::string muster = (ordner / ("." + nach.filename().string() + ".XXXXXX")).string();
  // mkostemp() replaces the X's inside `muster`, which from then on holds the real name for
  // rename() and unlink(). It creates the file with mode 0600, and the finished backup keeps that.
  Fd fd(::mkostemp(muster.data(), O_CLOEXEC));
  if (!fd.gueltig()) {
    grund = std::strerror(errno);
    return false;
  }
  // Each step runs only if the one before succeeded, so the rename never publishes bytes whose
  // write, sync or close failed. The descriptor is given up before close(), so that it is not
  // closed a second time.
  bool ok = allesSchreiben(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  if (ok) ok = ::close(fd.freigeben()) == 0;
  if (ok) ok = ::rename(muster.c_str(), nach.c_str()) == 0;
  if (!ok) {
    // Read before unlink(), which may change errno.
    grund = std::strerror(errno);
    ::unlink(muster.c_str());
  }
  return ok;
}

Sicherung::Ergebnis abgelehnt() {
  return {false,
          std::string(Sprache::text("Diese ZIP enthält keine Einstellungen von VOK Remote macOS Client.",
                                    "This ZIP does not contain VOK Remote macOS Client settings."))};
}

}  // namespace

// Keys are compared exactly, so a setting renamed elsewhere must be renamed here too, or it will
// end up in the backup.
const std::set<std::string>& Sicherung::ausgenommen() {
  static const std::set<std::string> s{"passwort", "ersatzKennung", "idVersuch", "bildschirmAngefragt"};
  return s;
}

const std::set<std::string>& Sicherung::nichtEinzulesen() {
  static const std::set<std::string> s{"cloudBasis", "cloudAdresse", "cloudInstanz"};
  return s;
}

Wert::Woerterbuch Sicherung::exportierbar(const Wert::Woerterbuch& alle) {
  Wert::Woerterbuch w;
  for (const auto& [k, v] : alle)
    if (!ausgenommen().contains(k) && !systemSchluessel(k)) w.emplace(k, v);
  return w;
}

// `grund` doubles as the state: the first failure fills it and the later steps are skipped, so the
// destination is touched only with a complete archive in hand.
Sicherung::Ergebnis Sicherung::exportieren(const Einstellungen& speicher, const std::filesystem::path& nach,
                                           const std::string& rechner) {
  const nlohmann::ordered_json beschreibung{
      {"programm", Programm::name},
      {"produkt", "vok-remote-macos-client"},
      {"version", Programm::version},
      {"rechner", rechner.empty() ? std::string("Mac") : rechner},
      {"hinweis", "Passwörter bleiben im Schlüsselbund und sind nicht enthalten."},
  };
  std::string grund;
  std::string json;
  try {
    // The replace handler turns invalid UTF-8, possible in the computer's name, into U+FFFD
    // instead of throwing.
    json = beschreibung.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (...) {
    grund = "JSON";
  }
  const auto plist = plistXml(exportierbar(speicher.alle()));
  if (grund.empty() && plist.empty()) grund = "plist";
  std::optional<std::string> bytes;
  if (grund.empty()) bytes = zipBauen(plist, json, grund);
  if (bytes && ersetzen(nach, *bytes, grund)) {
    Protokoll::schreiben("Einstellungen exportiert: " + nach.string());
    return {true, (Sprache::deutsch() ? "Gesichert: " : "Saved: ") + nach.filename().string()};
  }
  Protokoll::schreiben("Fehler: Export fehlgeschlagen (" + grund + ")");
  return {false, std::string(Sprache::text("Export fehlgeschlagen.", "Export failed."))};
}

Sicherung::Ergebnis Sicherung::importieren(Einstellungen& speicher, const std::filesystem::path& von) {
  // Only a regular file: a pipe or a device would block or never end.
  Fd fd(::open(von.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.gueltig() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return abgelehnt();
  int fehler = 0;
  ZipArchiv z(zip_fdopen(fd.get(), 0, &fehler));
  if (!z) return abgelehnt();
  // zip_fdopen() takes over the descriptor only when it succeeds, so it is given up here and not
  // earlier.
  fd.freigeben();

  zip_int64_t idx = zip_name_locate(z.get(), (std::string(ordner) + "/" + einstellungenDatei).c_str(), 0);
  if (idx < 0) idx = zip_name_locate(z.get(), einstellungenDatei, 0);
  zip_stat_t zst;
  zip_stat_init(&zst);
  // The declared size is checked before the buffer is allocated: 4194304 bytes still pass, one
  // more is refused.
  if (idx < 0 || zip_stat_index(z.get(), static_cast<zip_uint64_t>(idx), 0, &zst) != 0 ||
      !(zst.valid & ZIP_STAT_SIZE) || zst.size > maxEinstellungen)
    return abgelehnt();
  ZipEintrag eintrag(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(idx), 0));
  std::string text(static_cast<std::size_t>(zst.size), '\0');
  // Fewer bytes than declared count as a damaged entry.
  if (!eintrag || zip_fread(eintrag.get(), text.data(), text.size()) != static_cast<zip_int64_t>(text.size()))
    return abgelehnt();
  auto werte = plistLesen(text);
  if (!werte) return abgelehnt();

  // Filtered again because the ZIP may hold keys that export would have left out. Such keys are
  // skipped silently and do not make the import fail.
  Wert::Woerterbuch uebernommen;
  for (const auto& [k, v] : *werte)
    if (!ausgenommen().contains(k) && !nichtEinzulesen().contains(k) && !systemSchluessel(k))
      uebernommen.emplace(k, v);
  if (!speicher.uebernehmen(uebernommen)) {
    Protokoll::schreiben("Fehler: Import fehlgeschlagen (Einstellungen nicht gespeichert)");
    return {false, std::string(Sprache::text("Die Einstellungen ließen sich nicht speichern.",
                                             "The settings could not be saved."))};
  }
  Protokoll::schreiben("Einstellungen importiert aus " + von.filename().string() + " (" +
                       std::to_string(werte->size()) + " Werte)");
  return {true, std::string(Sprache::text("Importiert. VOK Remote macOS Client startet neu.",
                                          "Imported. VOK Remote macOS Client restarts."))};
}

}  // namespace vok
