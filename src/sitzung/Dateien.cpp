#include "sitzung/Dateien.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Json.h"
#include "sitzung/FreierName.h"

namespace vok {
namespace {

std::string letzteKomponente(const std::string& pfad) {
  std::string p = pfad;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto strich = p.rfind('/');
  return strich == std::string::npos ? p : p.substr(strich + 1);
}

Daten nrJson(std::int64_t nr) {
  return json::daten({{"nr", nr}});
}

std::optional<std::int64_t> nrAus(const Daten& inhalt) {
  return json::ganzzahl(json::objekt(inhalt), "nr");
}

std::string fehlerText(int nummer) {
  return std::strerror(nummer);
}

// A hidden name beside the final one that no helper name can take.
std::string teilName() {
  unsigned char z[8];
  if (RAND_bytes(z, sizeof z) != 1) std::abort();
  std::string s = ".vok-empfang-";
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char b : z) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Writes everything or reports the reason.
int schreibenAlles(int fd, const std::uint8_t* daten, std::size_t laenge) {
  while (laenge > 0) {
    const ssize_t n = ::write(fd, daten, laenge);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    daten += n;
    laenge -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

Dateien::Dateien(std::shared_ptr<Verbindung> v, std::weak_ptr<SitzungsDienst> dienst,
                 std::string empfangsOrdner, Uhr uhr, Grenzen grenzen)
    : v_(std::move(v)),
      dienst_(std::move(dienst)),
      empfangsOrdner_(std::move(empfangsOrdner)),
      uhr_(std::move(uhr)),
      grenzen_(grenzen) {}

Dateien::~Dateien() {
  aufraeumen();
}

void Dateien::melden(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) {
  if (auto d = dienst_.lock()) d->fortschritt(id, fertig, std::move(zustand));
}

void Dateien::abbruchSenden(std::int64_t nr) {
  v_->senden(Art::dateiAbbruch, nrJson(nr));
}

bool Dateien::ausAbgebrochen(std::int64_t nr) {
  std::lock_guard l(sperre_);
  return ausAbgebrochen_.contains(nr);
}

// ---- sending ----

std::int64_t Dateien::senden(std::string pfad) {
  std::lock_guard l(sperre_);
  const std::int64_t nr = naechsteNr_++;
  if (vorbei_) return nr;
  warteschlange_.push_back({nr, std::move(pfad)});
  ausOffen_.insert(nr);
  if (laufend_ >= grenzen_.ausgehend) return nr;
  // Threads whose work has returned are joined here, so at most the cap's
  // worth ever exist.
  faeden_.remove_if([](const Faden& f) { return f.fertig(); });
  faeden_.emplace_back();
  if (!faeden_.back().starten("vok.datei", [this](std::stop_token halt) { arbeiten(halt); })) {
    faeden_.pop_back();
    if (laufend_ == 0) {
      // Nobody would take it: the file is dropped, the session goes on.
      Protokoll::schreiben("Fehler: Datei kann nicht gesendet werden (kein Faden)");
      warteschlange_.pop_back();
      ausOffen_.erase(nr);
    }
    return nr;
  }
  ++laufend_;
  return nr;
}

void Dateien::arbeiten(std::stop_token halt) {
  for (;;) {
    Auftrag a;
    {
      std::lock_guard l(sperre_);
      if (warteschlange_.empty() || vorbei_ || halt.stop_requested()) {
        --laufend_;
        return;
      }
      a = std::move(warteschlange_.front());
      warteschlange_.pop_front();
    }
    versand(a.nr, a.pfad, halt);
    std::lock_guard l(sperre_);
    ausOffen_.erase(a.nr);
  }
}

void Dateien::versand(std::int64_t nr, const std::string& pfad, std::stop_token halt) {
  const std::string name = letzteKomponente(pfad);
  // O_NONBLOCK: a FIFO must not hold this thread in open(); only regular
  // files are sent (a device such as /dev/zero would never end).
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!fd.gueltig() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    v_->senden(Art::chat, datenAus(Sprache::deutsch() ? "Datei kann am Mac nicht gelesen werden: " + name
                                                      : "File cannot be read on the Mac: " + name));
    Protokoll::schreiben("Fehler: Datei nicht lesbar " + pfad);
    return;
  }
  const std::int64_t groesse = st.st_size;
  const std::string id = "aus-" + std::to_string(nr);
  if (auto d = dienst_.lock()) d->uebertragung(Uebertragung{id, nr, name, false, groesse, 0, "laeuft", pfad});
  Protokoll::schreiben("Sende Datei " + pfad + " (" + std::to_string(groesse) + " Bytes)");
  std::int64_t gesendet = 0;
  const auto fehler = [&](const std::string& grund, bool helferMelden) {
    if (helferMelden) abbruchSenden(nr);
    melden(id, gesendet, "fehler");
    Protokoll::schreiben("Fehler: Datei " + pfad + " nicht gesendet: " + grund);
  };
  if (!v_->senden(Art::dateiAnfang,
                  json::daten({{"nr", nr}, {"name", name}, {"groesse", groesse}, {"art", nullptr}}))) {
    fehler("Verbindung geschlossen", false);
    return;
  }
  if (ausAbgebrochen(nr)) return;
  auto gemeldet = uhr_();
  Daten stueckDaten;
  for (;;) {
    if (halt.stop_requested() || !v_->offen()) {
      fehler("Verbindung geschlossen", false);
      return;
    }
    // The announced size is what the helper expects: a file that grows is
    // sent as it was announced, one that shrinks is an error.
    const auto rest = static_cast<std::size_t>(std::min<std::int64_t>(groesse - gesendet, stueck));
    if (rest == 0) break;
    stueckDaten.resize(4 + rest);
    for (int i = 0; i < 4; ++i)
      stueckDaten[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(nr) >> (8 * i));
    ssize_t n;
    do {
      n = ::read(fd.get(), stueckDaten.data() + 4, rest);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      fehler(fehlerText(errno), true);
      return;
    }
    if (n == 0) {
      fehler("Datei ist kürzer geworden", true);
      return;
    }
    stueckDaten.resize(4 + static_cast<std::size_t>(n));
    if (!v_->senden(Art::dateiTeil, std::move(stueckDaten))) {
      fehler("Verbindung geschlossen", false);
      return;
    }
    stueckDaten = Daten();
    gesendet += n;
    if (uhr_() - gemeldet > meldeTakt) {
      gemeldet = uhr_();
      melden(id, gesendet, std::nullopt);
    }
    // The cancel has already been sent and shown.
    if (ausAbgebrochen(nr)) return;
  }
  if (!v_->senden(Art::dateiEnde, nrJson(nr))) {
    fehler("Verbindung geschlossen", false);
    return;
  }
  melden(id, gesendet, "fertig");
  Protokoll::schreiben("Datei gesendet: " + name);
}

// ---- receiving ----

void Dateien::anfang(const Daten& inhalt) {
  const auto o = json::objekt(inhalt);
  const auto nrWert = json::ganzzahl(o, "nr");
  // Chunks carry the number as UInt32: any other number could never get data.
  if (!nrWert || *nrWert < 0 || *nrWert > 0xFFFFFFFFLL) return;
  const auto nr = static_cast<std::uint32_t>(*nrWert);
  const std::string name = json::text(o, "name").value_or("Datei");
  const std::int64_t groesse = std::max<std::int64_t>(0, json::ganzzahl(o, "groesse").value_or(0));

  std::optional<Empfang> alt;
  bool voll = false;
  {
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    if (auto it = empfang_.find(nr); it != empfang_.end()) {
      alt = std::move(it->second);
      empfang_.erase(it);
    }
    voll = empfang_.size() >= grenzen_.eingehend;
  }
  // A second announcement under a running number ends the first.
  if (alt) verwerfen(nr, std::move(*alt), "abgebrochen", false);
  if (voll) {
    abbruchSenden(nr);
    Protokoll::schreiben("Fehler: Datei " + freierName::bereinigt(name) +
                         " abgelehnt, zu viele Übertragungen gleichzeitig");
    return;
  }

  const auto anlegenFehler = [&](int nummer) {
    abbruchSenden(nr);
    Protokoll::schreiben("Fehler: Datei " + freierName::bereinigt(name) + " kann nicht angelegt werden (" +
                         fehlerText(nummer) + ")");
  };
  std::error_code egal;
  std::filesystem::create_directories(empfangsOrdner_, egal);
  Empfang e;
  e.ordner = Fd(::open(empfangsOrdner_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!e.ordner.gueltig()) return anlegenFehler(errno);
  auto ziel = freierName::reservieren(e.ordner.get(), name);
  if (!ziel) return anlegenFehler(errno);
  e.name = *ziel;
  for (int versuch = 0; versuch < 8 && !e.datei.gueltig(); ++versuch) {
    e.teilName = teilName();
    e.datei = Fd(::openat(e.ordner.get(), e.teilName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!e.datei.gueltig() && errno != EEXIST) break;
  }
  if (!e.datei.gueltig()) {
    const int nummer = errno;
    ::unlinkat(e.ordner.get(), e.name.c_str(), 0);
    return anlegenFehler(nummer);
  }
  e.groesse = groesse;
  e.gemeldet = uhr_();
  const std::string angezeigt = e.name;
  const std::string pfad = empfangsOrdner_ + "/" + e.name;
  {
    std::lock_guard l(sperre_);
    empfang_.emplace(nr, std::move(e));
  }
  Protokoll::schreiben("Empfange Datei " + angezeigt + " (" + std::to_string(groesse) + " Bytes)");
  if (auto d = dienst_.lock())
    d->uebertragung(
        Uebertragung{"ein-" + std::to_string(nr), nr, angezeigt, true, groesse, 0, "laeuft", pfad});
}

void Dateien::teil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge) {
  std::optional<std::int64_t> bericht;
  std::optional<Empfang> kaputt;
  std::string grund;
  {
    std::lock_guard l(sperre_);
    auto it = empfang_.find(nr);
    if (it == empfang_.end()) return;
    Empfang& e = it->second;
    int nummer = 0;
    if (static_cast<std::int64_t>(laenge) > e.groesse - e.fertig) {
      grund = "mehr Daten als angekündigt";
    } else if ((nummer = schreibenAlles(e.datei.get(), daten, laenge)) != 0) {
      grund = fehlerText(nummer);
    }
    if (!grund.empty()) {
      kaputt = std::move(e);
      empfang_.erase(it);
    } else {
      e.fertig += static_cast<std::int64_t>(laenge);
      // Write-back starts every 8 MiB, so dirty pages never pile up until the
      // kernel throttles this thread (which also reads the helper's
      // acknowledgements and pings) for a long stretch at once.
      if (e.fertig - e.angestossen >= anstossen) {
        ::sync_file_range(e.datei.get(), e.angestossen, e.fertig - e.angestossen, SYNC_FILE_RANGE_WRITE);
        e.angestossen = e.fertig;
      }
      if (uhr_() - e.gemeldet > meldeTakt) {
        e.gemeldet = uhr_();
        bericht = e.fertig;
      }
    }
  }
  if (kaputt) {
    Protokoll::schreiben("Fehler: Datei " + kaputt->name + " nicht empfangen: " + grund);
    verwerfen(nr, std::move(*kaputt), "fehler", true);
    return;
  }
  if (bericht) melden("ein-" + std::to_string(nr), *bericht, std::nullopt);
}

void Dateien::ende(const Daten& inhalt) {
  const auto nrWert = nrAus(inhalt);
  if (!nrWert || *nrWert < 0 || *nrWert > 0xFFFFFFFFLL) return;
  const auto nr = static_cast<std::uint32_t>(*nrWert);
  std::optional<Empfang> fund;
  {
    std::lock_guard l(sperre_);
    auto it = empfang_.find(nr);
    if (it == empfang_.end()) return;
    fund = std::move(it->second);
    empfang_.erase(it);
  }
  Empfang& e = *fund;
  std::string grund;
  if (e.fertig != e.groesse) {
    grund = std::to_string(e.fertig) + " statt " + std::to_string(e.groesse) + " Bytes";
  } else if (::fsync(e.datei.get()) != 0) {
    grund = fehlerText(errno);
  } else if (::renameat(e.ordner.get(), e.teilName.c_str(), e.ordner.get(), e.name.c_str()) != 0) {
    grund = fehlerText(errno);
  }
  if (!grund.empty()) {
    Protokoll::schreiben("Fehler: Datei " + e.name + " nicht empfangen: " + grund);
    verwerfen(nr, std::move(e), "fehler", true);
    return;
  }
  // The new name must survive a crash too.
  ::fsync(e.ordner.get());
  melden("ein-" + std::to_string(nr), e.fertig, "fertig");
  Protokoll::schreiben("Datei empfangen: " + empfangsOrdner_ + "/" + e.name);
}

void Dateien::verwerfen(std::uint32_t nr, Empfang e, const std::string& zustand, bool helferMelden) {
  e.datei = Fd();
  ::unlinkat(e.ordner.get(), e.teilName.c_str(), 0);
  // The placeholder goes only while it is still ours: empty and not a link.
  struct stat st {};
  if (::fstatat(e.ordner.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == 0)
    ::unlinkat(e.ordner.get(), e.name.c_str(), 0);
  if (helferMelden) abbruchSenden(nr);
  melden("ein-" + std::to_string(nr), e.fertig, zustand);
}

// ---- cancelling and the end ----

void Dateien::abbruchVomHelfer(const Daten& inhalt) {
  const auto nr = nrAus(inhalt);
  if (!nr) return;
  std::optional<Empfang> ein;
  bool aus = false;
  {
    std::lock_guard l(sperre_);
    if (*nr >= 0 && *nr <= 0xFFFFFFFFLL) {
      if (auto it = empfang_.find(static_cast<std::uint32_t>(*nr)); it != empfang_.end()) {
        ein = std::move(it->second);
        empfang_.erase(it);
      }
    }
    // Remembered for the rest of the session: a file still waiting for its
    // thread never starts.
    ausAbgebrochen_.insert(*nr);
    aus = ausOffen_.contains(*nr);
  }
  if (ein) verwerfen(static_cast<std::uint32_t>(*nr), std::move(*ein), "abgebrochen", false);
  if (aus) melden("aus-" + std::to_string(*nr), -1, "abgebrochen");
  if (ein || aus)
    Protokoll::schreiben("Dateiübertragung " + std::to_string(*nr) + " abgebrochen (vom Helfer)");
}

void Dateien::abbrechen(std::int64_t nr, bool eingehend) {
  std::optional<Empfang> ein;
  bool aus = false;
  {
    std::lock_guard l(sperre_);
    if (eingehend) {
      if (nr < 0 || nr > 0xFFFFFFFFLL) return;
      auto it = empfang_.find(static_cast<std::uint32_t>(nr));
      if (it == empfang_.end()) return;
      ein = std::move(it->second);
      empfang_.erase(it);
    } else {
      if (!ausOffen_.contains(nr) || ausAbgebrochen_.contains(nr)) return;
      ausAbgebrochen_.insert(nr);
      aus = true;
    }
  }
  abbruchSenden(nr);
  if (ein) verwerfen(static_cast<std::uint32_t>(nr), std::move(*ein), "abgebrochen", false);
  if (aus) melden("aus-" + std::to_string(nr), -1, "abgebrochen");
  Protokoll::schreiben("Dateiübertragung " + std::to_string(nr) + " abgebrochen");
}

void Dateien::aufraeumen() {
  std::map<std::uint32_t, Empfang> reste;
  std::list<Faden> faeden;
  {
    std::lock_guard l(sperre_);
    vorbei_ = true;
    warteschlange_.clear();
    reste.swap(empfang_);
    faeden.swap(faeden_);
  }
  for (auto& [nr, e] : reste) verwerfen(nr, std::move(e), "abgebrochen", false);
  for (auto& f : faeden) f.anhalten();
  // A sender blocked on the connection's room returns once it is closed.
  faeden.clear();
}

}  // namespace vok
