/*
 * Moves files both ways over one connection. For sending, senden() queues a path and starts a
 * worker while the limit allows; arbeiten() empties the queue and versand() turns a path into
 * announcement, chunks and end message. For receiving, anfang() creates an Empfangsdatei and
 * enters it in empfang_, where teil() and ende() find it by number; once ended it moves to
 * beendet_ until beendeteAbraeumen() destroys it. Both directions share sperre_, which covers the
 * lists and counters, and vorbei_, which aufraeumen() sets so that nothing new gets in.
 */
#include "sitzung/Dateien.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Json.h"
#include "sitzung/FreierName.h"

namespace vok {
namespace {

// Trailing slashes go first, so "/tmp/a.txt/" gives "a.txt". A path without a slash comes back
// whole, and "/" alone gives an empty string.
std::string letzteKomponente(const std::string& pfad) {
  std::string p = pfad;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto strich = p.rfind('/');
  return strich == std::string::npos ? p : p.substr(strich + 1);
}

Daten nrJson(std::int64_t nr) {
  return json::daten({{"nr", nr}});
}

// Empty when the message carries no usable number; ende() and abbruchVomHelfer() then drop it.
std::optional<std::int64_t> nrAus(const Daten& inhalt) {
  return json::ganzzahl(json::objekt(inhalt), "nr");
}

std::string fehlerText(int nummer) {
  return std::strerror(nummer);
}

// A hidden name beside the final one that no helper name can take.
std::string teilName() {
  unsigned char z[8];
  // Without random bytes the process ends here rather than go on with a predictable name.
  if (RAND_bytes(z, sizeof z) != 1) std::abort();
  std::string s = ".vok-empfang-";
  static constexpr char hex[] = "0123456789abcdef";
  // High half first: the byte 0xa7 becomes "a7", so eight bytes add sixteen characters.
  for (unsigned char b : z) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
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
  // After an earlier aufraeumen() this finds the lists empty, and vorbei_ has kept new entries
  // out.
  aufraeumen();
}

void Dateien::melden(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) {
  // Once the service is gone, reports are dropped silently. Without a zustand the call is plain
  // progress.
  if (auto d = dienst_.lock()) d->fortschritt(id, fertig, std::move(zustand));
}

void Dateien::abbruchSenden(std::int64_t nr) {
  v_->senden(Art::dateiAbbruch, nrJson(nr));
}

bool Dateien::ausAbgebrochen(std::int64_t nr) {
  // Takes sperre_ itself, and std::mutex is not recursive: never call this with the lock held.
  std::lock_guard l(sperre_);
  return ausAbgebrochen_.contains(nr);
}

// ---- sending ----

std::int64_t Dateien::senden(std::string pfad) {
  std::lock_guard l(sperre_);
  const std::int64_t nr = naechsteNr_++;
  // The caller still gets a number after the end, but nothing is queued under it.
  if (vorbei_) return nr;
  warteschlange_.push_back({nr, std::move(pfad)});
  ausOffen_.insert(nr);
  // A running worker will fetch the file, since each one loops until it finds the queue empty.
  if (laufend_ >= grenzen_.ausgehend) return nr;
  // Threads whose work has returned are joined here, so at most the cap's
  // worth ever exist.
  faeden_.remove_if([](const Faden& f) { return f.fertig(); });
  faeden_.emplace_back();
  if (!faeden_.back().starten("vok.datei", [this](std::stop_token halt) { arbeiten(halt); })) {
    faeden_.pop_back();
    // With other workers running, the file simply stays queued for them.
    if (laufend_ == 0) {
      // Nobody would take it: the file is dropped, the session goes on.
      Protokoll::schreiben("Fehler: Datei kann nicht gesendet werden (kein Faden)");
      // The last entry is still this file, because the lock has been held since it was pushed.
      warteschlange_.pop_back();
      ausOffen_.erase(nr);
    }
    return nr;
  }
  // Counting after the start is early enough: the new thread needs sperre_ before it can lower
  // laufend_, and this call still holds it.
  ++laufend_;
  return nr;
}

void Dateien::arbeiten(std::stop_token halt) {
  for (;;) {
    Auftrag a;
    {
      std::lock_guard l(sperre_);
      if (warteschlange_.empty() || vorbei_ || halt.stop_requested()) {
        // Lowered under the same lock that saw the queue empty. Otherwise senden() could count on
        // a worker that is about to leave, and its file would wait with nobody to take it.
        --laufend_;
        return;
      }
      a = std::move(warteschlange_.front());
      warteschlange_.pop_front();
    }
    versand(a.nr, a.pfad, halt);
    std::lock_guard l(sperre_);
    // Removed only after versand() returns, so a cancel still finds the number during the
    // transfer.
    ausOffen_.erase(a.nr);
  }
}

void Dateien::versand(std::int64_t nr, const std::string& pfad, std::stop_token halt) {
  const std::string name = letzteKomponente(pfad);
  // O_NONBLOCK: a FIFO must not hold this thread in open(); only regular
  // files are sent (a device such as /dev/zero would never end).
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is read below.
  struct stat st {};
  if (!fd.gueltig() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Nothing has been announced under this number yet, so the helper is told by a chat line
    // instead of a cancel.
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
  // `helferMelden` is true where reading failed after the announcement and the helper still waits
  // for data. It is false where the connection itself is gone.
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
    // The number precedes the data in four bytes, lowest first: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
      stueckDaten[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(nr) >> (8 * i));
    ssize_t n;
    // A signal may interrupt read() before any byte arrives; that is no error, so it is tried
    // again.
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
    // read() may deliver less than asked. The chunk is cut to what came, and the next pass carries
    // on from there.
    stueckDaten.resize(4 + static_cast<std::size_t>(n));
    if (!v_->senden(Art::dateiTeil, std::move(stueckDaten))) {
      fehler("Verbindung geschlossen", false);
      return;
    }
    // The contents were moved into the connection, so the next pass starts from a fresh buffer.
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

std::shared_ptr<Empfangsdatei> Dateien::einHolen(std::int64_t nr) {
  // Checked before the cast: 4294967301 would otherwise shrink to 5 and hit another file. The
  // returned shared_ptr keeps the file alive after the lock is released, even if it leaves the
  // list meanwhile.
  if (nr < 0 || nr > 0xFFFFFFFFLL) return nullptr;
  std::lock_guard l(sperre_);
  auto it = empfang_.find(static_cast<std::uint32_t>(nr));
  return it == empfang_.end() ? nullptr : it->second;
}

void Dateien::einVorbei(std::uint32_t nr, Empfangsdatei* e) {
  std::lock_guard l(sperre_);
  auto it = empfang_.find(nr);
  // The number may already belong to a newer file, so the pointer is compared too, and a late
  // report from the old one leaves the new entry alone.
  if (it == empfang_.end() || it->second.get() != e) return;
  // Parked rather than destroyed, because destroying joins the writer and the lock is held here.
  beendet_.push_back(std::move(it->second));
  empfang_.erase(it);
}

void Dateien::beendeteAbraeumen(bool alle) {
  std::vector<std::shared_ptr<Empfangsdatei>> weg;
  {
    std::lock_guard l(sperre_);
    // Files that must stay move to the front, the rest to the back. That tail goes into `weg`,
    // which is destroyed after the lock is released, so a slow join holds up nobody else.
    const auto rest = std::partition(beendet_.begin(), beendet_.end(),
                                     [&](const auto& e) { return !alle && !e->fertig(); });
    weg.assign(std::make_move_iterator(rest), std::make_move_iterator(beendet_.end()));
    beendet_.erase(rest, beendet_.end());
  }
  // Destroying joins each writer.
}

void Dateien::anfang(const Daten& inhalt) {
  const auto o = json::objekt(inhalt);
  const auto nrWert = json::ganzzahl(o, "nr");
  // Chunks carry the number as UInt32: any other number could never get data.
  if (!nrWert || *nrWert < 0 || *nrWert > 0xFFFFFFFFLL) return;
  const auto nr = static_cast<std::uint32_t>(*nrWert);
  const std::string name = json::text(o, "name").value_or("Datei");
  // A missing or negative size counts as 0.
  const std::int64_t groesse = std::max<std::int64_t>(0, json::ganzzahl(o, "groesse").value_or(0));

  beendeteAbraeumen(false);
  // A second announcement under a running number ends the first, whose
  // last report must come before the new entry's first: both share the id.
  if (auto alt = einHolen(nr)) {
    alt->beenden("abgebrochen", "", false);
    alt->abwarten();
  }
  bool voll = false;
  {
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    // The entry is added under a later lock, yet the limit holds: only anfang() adds to empfang_,
    // and it runs on one thread, so the count can only fall in between.
    voll = empfang_.size() >= grenzen_.eingehend;
  }
  if (voll) {
    abbruchSenden(nr);
    Protokoll::schreiben("Fehler: Datei " + freierName::bereinigt(name) +
                         " abgelehnt, zu viele Übertragungen gleichzeitig");
    return;
  }

  // A refused file never enters empfang_, so chunks that still arrive for it find no entry.
  const auto anlegenFehler = [&](const std::string& grund) {
    abbruchSenden(nr);
    Protokoll::schreiben("Fehler: Datei " + freierName::bereinigt(name) + " kann nicht angelegt werden (" +
                         grund + ")");
  };
  // The result is ignored because the open() below fails with a reason of its own if the folder is
  // not there.
  std::error_code egal;
  std::filesystem::create_directories(empfangsOrdner_, egal);
  // Names are created relative to this descriptor, so placeholder and hidden file land in the same
  // folder even if its path is renamed meanwhile.
  Fd ordner(::open(empfangsOrdner_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!ordner.gueltig()) return anlegenFehler(fehlerText(errno));
  auto ziel = freierName::reservieren(ordner.get(), name);
  if (!ziel) return anlegenFehler(fehlerText(errno));
  Fd datei;
  std::string versteckt;
  // Only a name already taken is worth another draw, up to eight times; any other error ends the
  // loop. O_EXCL makes sure that an existing file is never opened.
  for (int versuch = 0; versuch < 8 && !datei.gueltig(); ++versuch) {
    versteckt = teilName();
    datei = Fd(::openat(ordner.get(), versteckt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666));
    if (!datei.gueltig() && errno != EEXIST) break;
  }
  if (!datei.gueltig()) {
    // Saved first, as unlinkat() may overwrite errno while it removes the placeholder.
    const int nummer = errno;
    ::unlinkat(ordner.get(), ziel->c_str(), 0);
    return anlegenFehler(fehlerText(nummer));
  }
  const std::string id = "ein-" + std::to_string(nr);
  // The callbacks hold a bare `this`, so the files must end before this object does; aufraeumen()
  // sees to that.
  Empfangsdatei::Rueckrufe r;
  r.melden = [this, id](std::int64_t fertig, std::optional<std::string> zustand) {
    melden(id, fertig, std::move(zustand));
  };
  r.abbruchSenden = [this, nr] { abbruchSenden(nr); };
  r.vorbei = [this, nr](Empfangsdatei* e) { einVorbei(nr, e); };
  auto e = std::make_shared<Empfangsdatei>(std::move(ordner), empfangsOrdner_, *ziel, std::move(datei),
                                           versteckt, groesse, std::move(r), uhr_, grenzen_.empfang);
  if (!e->starten()) return anlegenFehler("kein Faden");
  std::shared_ptr<Empfangsdatei> spaet;
  {
    std::lock_guard l(sperre_);
    // The session ended meanwhile: this file must not outlive it.
    if (vorbei_) {
      spaet = e;
    } else {
      // An earlier file under this number that has ended but not yet left
      // the list goes now.
      auto& platz = empfang_[nr];
      if (platz) beendet_.push_back(std::move(platz));
      platz = e;
    }
  }
  if (spaet) {
    // Called after the lock is released, since the callback einVorbei() takes it as well.
    spaet->beenden("abgebrochen", "", false);
    return;
  }
  const std::string pfad = empfangsOrdner_ + "/" + *ziel;
  Protokoll::schreiben("Empfange Datei " + *ziel + " (" + std::to_string(groesse) + " Bytes)");
  // Shown to the service only now, so refused files never appear there.
  if (auto d = dienst_.lock()) d->uebertragung(Uebertragung{id, nr, *ziel, true, groesse, 0, "laeuft", pfad});
}

void Dateien::teil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge) {
  // Unknown numbers and files that have ended drop their chunks.
  if (auto e = einHolen(nr)) e->schreiben(daten, laenge);
}

void Dateien::ende(const Daten& inhalt) {
  const auto nr = nrAus(inhalt);
  if (!nr) return;
  if (auto e = einHolen(*nr)) e->abschliessen();
}

// ---- cancelling and the end ----

void Dateien::abbruchVomHelfer(const Daten& inhalt) {
  const auto nr = nrAus(inhalt);
  if (!nr) return;
  auto ein = einHolen(*nr);
  bool aus = false;
  {
    std::lock_guard l(sperre_);
    // Remembered for the rest of the session: a file still waiting for its
    // thread never starts.
    ausAbgebrochen_.insert(*nr);
    aus = ausOffen_.contains(*nr);
  }
  if (ein) ein->beenden("abgebrochen", "", false);
  // The byte count is a local variable of versand(), so -1 is passed in its place.
  if (aus) melden("aus-" + std::to_string(*nr), -1, "abgebrochen");
  if (ein || aus)
    Protokoll::schreiben("Dateiübertragung " + std::to_string(*nr) + " abgebrochen (vom Helfer)");
}

void Dateien::abbrechen(std::int64_t nr, bool eingehend) {
  std::shared_ptr<Empfangsdatei> ein;
  bool aus = false;
  if (eingehend) {
    ein = einHolen(nr);
    if (!ein) return;
  } else {
    std::lock_guard l(sperre_);
    // A file that is already through, or was cancelled before, returns here, so the helper gets no
    // second cancel.
    if (!ausOffen_.contains(nr) || ausAbgebrochen_.contains(nr)) return;
    // versand() looks into this set after each chunk, so a running transfer stops at the next
    // look.
    ausAbgebrochen_.insert(nr);
    aus = true;
  }
  abbruchSenden(nr);
  if (ein) ein->beenden("abgebrochen", "", false);
  if (aus) melden("aus-" + std::to_string(nr), -1, "abgebrochen");
  Protokoll::schreiben("Dateiübertragung " + std::to_string(nr) + " abgebrochen");
}

// The lists are swapped out under the lock and worked on without it. A worker needs sperre_ to
// leave arbeiten(), so joining it with the lock held would block for good.
void Dateien::aufraeumen() {
  std::map<std::uint32_t, std::shared_ptr<Empfangsdatei>> reste;
  std::list<Faden> faeden;
  {
    std::lock_guard l(sperre_);
    vorbei_ = true;
    warteschlange_.clear();
    reste.swap(empfang_);
    faeden.swap(faeden_);
  }
  for (auto& [nr, e] : reste) e->sitzungEnde();
  reste.clear();
  // Takes the files that had ended before and were still waiting to be joined.
  beendeteAbraeumen(true);
  for (auto& f : faeden) f.anhalten();
  // A sender blocked on the connection's room returns once it is closed.
  faeden.clear();
}

}  // namespace vok
