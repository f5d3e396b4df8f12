/*
 * Sends and receives records over one channel, with sending moved to a background thread. senden
 * puts entries into an urgent or a bulk queue, and senderSchleife seals and writes them one at a
 * time; lesen reads on the caller's thread. Both sides of the sending share a Kern, guarded by its
 * mutex, which is released during each channel write. schliessen discards the bulk queue, gives
 * urgent entries a short time to leave, then closes the channel, which ends the sender.
 */
#include "netz/Verbindung.h"
#include "basis/Zeitmarken.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;

// Each entry keeps the key that was in force when it was queued, so records queued before
// verschluesseln still go out plain however late they are written.
struct Eintrag {
  Art art{};
  Daten inhalt;
  std::optional<Daten> schluessel;
  Uhr::time_point zeit;
};

}  // namespace

struct Verbindung::Kern {
  explicit Kern(std::shared_ptr<Kanal> k) : kanal(std::move(k)) {}

  const std::shared_ptr<Kanal> kanal;
  std::mutex sperre;
  std::condition_variable bedingung;
  // Everything below is guarded by sperre.
  std::optional<Daten> kAus;
  // Counts sealed records in the order they are written, not queued, because urgent entries
  // overtake bulk ones and the peer counts what arrives.
  std::uint64_t zAus = 0;
  std::deque<Eintrag> vorrang;
  std::deque<Eintrag> normal;
  // Payload bytes waiting in normal; every push, pop and clear of that queue must adjust it, or
  // file senders wait wrongly.
  std::size_t normalBytes = 0;
  // Covers the entry that has left its queue but is still being written with the lock released.
  bool schreibtGerade = false;
  bool schreibtBild = false;
  bool senderLaeuft = false;
  // Set once schliessen() begins: the bulk queue is closed for good, so
  // nothing of it is taken, queued or reported as sent from then on.
  bool schliesst = false;
  std::function<void()> bildMelder;
  int pongZahl = 0;
  double pongWarteSumme = 0;
  double pongWarteMax = 0;
  std::size_t schlangeMax = 0;
  std::size_t schlangeBytesMax = 0;
};

Verbindung::Verbindung(std::shared_ptr<Kanal> kanal, bool ueberServer)
    : ueberServer_(ueberServer), kern_(std::make_shared<Kern>(std::move(kanal))) {}

Verbindung::~Verbindung() {
  // The channel closes first because the sender loop ends only when it finds the channel closed;
  // the notify spares it the rest of its wait.
  kern_->kanal->schliessen();
  {
    std::lock_guard sperre(kern_->sperre);
    kern_->bedingung.notify_all();
  }
  // The sender holds only the Kern, never this object, so this never runs on it.
  sender_.warten();
}

void Verbindung::verschluesseln(const Daten& aus, const Daten& ein, std::uint64_t gelesen) {
  {
    std::lock_guard sperre(kern_->sperre);
    kern_->kAus = aus;
  }
  // The reading key and counter are not under the lock, so this must not run at the same time as
  // lesen. gelesen is the counter expected on the next sealed record, above 0 if some were already
  // opened elsewhere.
  kEin_ = ein;
  zEin_ = gelesen;
}

bool Verbindung::offen() const {
  return kern_->kanal->offen();
}

// True means queued, not written. Only file pieces can block here, until the bulk queue has room.
bool Verbindung::senden(Art art, Daten inhalt) {
  Kern& k = *kern_;
  if (!k.kanal->offen()) return false;
  std::unique_lock sperre(k.sperre);
  const bool masse = schlange(art) == Schlange::normal;
  if (masse && k.schliesst) return false;
  if (art == Art::dateiTeil) {
    // The limit is checked before the push, so the queue may exceed it by the piece added. The
    // timed wait looks at the channel again even if it closed without a notify.
    while (k.normalBytes > dateiGrenze && k.kanal->offen() && !k.schliesst) {
      k.bedingung.wait_for(sperre, std::chrono::milliseconds(500));
    }
    if (!k.kanal->offen() || k.schliesst) return false;
  }
  const std::size_t groesse = inhalt.size();
  Eintrag e{art, std::move(inhalt), k.kAus, Uhr::now()};
  if (masse) {
    k.normal.push_back(std::move(e));
    k.normalBytes += groesse;
  } else {
    k.vorrang.push_back(std::move(e));
  }
  k.schlangeMax = std::max(k.schlangeMax, k.vorrang.size() + k.normal.size());
  k.schlangeBytesMax = std::max(k.schlangeBytesMax, k.normalBytes);
  if (!k.senderLaeuft) {
    // The sender ends only with the channel, and a closed channel takes
    // nothing, so it is started at most once.
    if (sender_.laeuft() ||
        !sender_.starten("vok.senden", [kern = kern_](std::stop_token) { senderSchleife(kern); })) {
      // No thread to be had: this connection ends, the host goes on.
      k.vorrang.clear();
      k.normal.clear();
      k.normalBytes = 0;
      sperre.unlock();
      k.kanal->schliessen();
      return false;
    }
    k.senderLaeuft = true;
  }
  // The sender, waiting file senders and schliessen share this condition, so waking just one could
  // wake the wrong one.
  k.bedingung.notify_all();
  return true;
}

// Takes one entry per round, urgent ones first, so an urgent record waits for at most the write
// already under way. The loop ends only when the channel is closed.
void Verbindung::senderSchleife(const std::shared_ptr<Kern>& kernZeiger) {
  const std::shared_ptr<Kern> halt = kernZeiger;
  Kern& k = *halt;
  std::unique_lock sperre(k.sperre);
  for (;;) {
    Eintrag e;
    if (!k.vorrang.empty()) {
      if (!k.kanal->offen()) break;
      e = std::move(k.vorrang.front());
      k.vorrang.pop_front();
    } else if (!k.normal.empty() && !k.schliesst) {
      if (!k.kanal->offen()) break;
      e = std::move(k.normal.front());
      k.normal.pop_front();
      k.normalBytes -= e.inhalt.size();
    } else {
      if (!k.kanal->offen()) break;
      k.bedingung.wait_for(sperre, std::chrono::seconds(1));
      continue;
    }

    Daten satz;
    if (!e.schluessel) {
      satz = Satz::klar(e.art, e.inhalt);
    } else {
      // Sealing happens right before the write and on this thread alone, so counter order and wire
      // order agree.
      auto versiegelt = Satz::versiegeln(*e.schluessel, k.zAus, e.art, e.inhalt);
      if (!versiegelt) {
        sperre.unlock();
        // The lock is not held while closing; the next round then sees the closed channel and
        // leaves the loop.
        k.kanal->schliessen();
        sperre.lock();
        continue;
      }
      ++k.zAus;
      satz = std::move(*versiegelt);
    }
    if (e.art == Art::pong) {
      // Measures the time from senden to just before the write, not the write itself.
      const double w = std::chrono::duration<double>(Uhr::now() - e.zeit).count();
      ++k.pongZahl;
      k.pongWarteSumme += w;
      k.pongWarteMax = std::max(k.pongWarteMax, w);
    }
    k.schreibtGerade = true;
    k.schreibtBild = istBild(e.art);
    k.bedingung.notify_all();
    const bool bild = k.schreibtBild;
    // The callback is copied under the lock, so setzeBildMelder may replace it during the write.
    auto melder = bild ? k.bildMelder : nullptr;
    sperre.unlock();
    // A failed write closes the channel, which the next round notices.
    k.kanal->schreiben(satz);
    if (bild) zeitmarken::setzen(zeitmarken::Stufe::gesendet);
    sperre.lock();
    k.schreibtGerade = false;
    k.schreibtBild = false;
    k.bedingung.notify_all();
    if (melder) {
      sperre.unlock();
      // Called without the lock, which is not recursive: a callback that asks wartendeBilder or
      // queues the next image would otherwise deadlock. The writing flags are already cleared, so
      // the finished image no longer counts.
      melder();
      sperre.lock();
    }
  }
  k.vorrang.clear();
  k.normal.clear();
  k.normalBytes = 0;
  k.senderLaeuft = false;
  k.bedingung.notify_all();
}

std::optional<Nachricht> Verbindung::lesen(std::optional<Kanal::Dauer> zeit, std::int64_t grenze,
                                           std::optional<std::chrono::steady_clock::time_point> bis) {
  // zEin_ goes in by reference and is advanced there; until verschluesseln has run, the null key
  // means plain records.
  return Satz::lesen(*kern_->kanal, kEin_ ? &*kEin_ : nullptr, zEin_, zeit, grenze, bis);
}

void Verbindung::schliessen() {
  Kern& k = *kern_;
  {
    std::lock_guard sperre(k.sperre);
    k.schliesst = true;
    k.normal.clear();
    k.normalBytes = 0;
    // Wakes file senders waiting for room: they fail now instead of filling
    // the room the cleared queue just freed.
    k.bedingung.notify_all();
  }
  if (k.kanal->offen()) {
    std::unique_lock sperre(k.sperre);
    // The sender thread itself must not wait here, for example when the image callback closes the
    // connection, since nobody else would empty the queue.
    if (!sender_.hier()) {
      const auto frist = Uhr::now() + std::chrono::milliseconds(500);
      // An empty queue is not enough: the last entry may still be in the middle of its write. The
      // deadline bounds the wait when the peer takes nothing.
      while ((!k.vorrang.empty() || k.schreibtGerade) && k.kanal->offen() && Uhr::now() < frist) {
        k.bedingung.wait_until(sperre, frist);
      }
    }
  }
  k.kanal->schliessen();
  std::lock_guard sperre(k.sperre);
  k.bedingung.notify_all();
}

bool Verbindung::ausgeschrieben() {
  std::lock_guard sperre(kern_->sperre);
  return kern_->vorrang.empty() && kern_->normal.empty() && !kern_->schreibtGerade;
}

int Verbindung::wartendeBilder() {
  std::lock_guard sperre(kern_->sperre);
  int zahl = 0;
  for (const auto& e : kern_->normal) zahl += istBild(e.art) ? 1 : 0;
  // Two images queued and one being written give 3.
  return zahl + (kern_->schreibtBild ? 1 : 0);
}

void Verbindung::setzeBildMelder(std::function<void()> melder) {
  std::lock_guard sperre(kern_->sperre);
  kern_->bildMelder = std::move(melder);
}

// Reading also starts a new measuring period, so two callers would each see only part of the
// figures.
Messwerte Verbindung::messwerte() {
  Kern& k = *kern_;
  std::lock_guard sperre(k.sperre);
  Messwerte m;
  m.pongs = k.pongZahl;
  // Four pongs that waited 0.5 seconds together give 125 ms.
  m.pongMittelMs = k.pongZahl == 0 ? 0 : static_cast<int>(k.pongWarteSumme / k.pongZahl * 1000.0);
  m.pongMaxMs = static_cast<int>(k.pongWarteMax * 1000.0);
  m.schlange = static_cast<int>(k.schlangeMax);
  m.schlangeKB = static_cast<int>(k.schlangeBytesMax / 1024);
  m.jetzt = static_cast<int>(k.vorrang.size() + k.normal.size());
  k.pongZahl = 0;
  k.pongWarteSumme = 0;
  k.pongWarteMax = 0;
  // The peaks restart at the present fill rather than at zero, because the entries still queued
  // belong to the new period too.
  k.schlangeMax = k.vorrang.size() + k.normal.size();
  k.schlangeBytesMax = k.normalBytes;
  return m;
}

}  // namespace vok
