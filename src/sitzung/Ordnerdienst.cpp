/*
 * Puts folder requests into a bounded queue that worker threads, started on demand, empty and then
 * leave. The lock covers the queue and the worker count, but not the listing or the sending, so a
 * slow folder holds up only its own worker.
 */
#include "sitzung/Ordnerdienst.h"

#include "app/Sprache.h"
#include "sitzung/Ordnerliste.h"

namespace vok {

Ordnerdienst::Ordnerdienst(std::shared_ptr<Verbindung> v, std::size_t faeden, std::size_t wartend)
    : v_(std::move(v)), faedenMax_(faeden), wartendMax_(wartend) {}

Ordnerdienst::~Ordnerdienst() {
  beenden();
}

void Ordnerdienst::ablehnen(const std::string& pfad) {
  v_->senden(Art::ordnerListe,
             json::daten(Ordnerliste::fehler(pfad, std::string(Sprache::text("Zu viele Anfragen gleichzeitig",
                                                                             "Too many requests at once")))));
}

void Ordnerdienst::anfrage(std::string pfad) {
  {
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    if (warteschlange_.size() < wartendMax_) {
      warteschlange_.push_back(std::move(pfad));
      // A counted worker checks the queue under this lock before it leaves, so it cannot miss the
      // new entry.
      if (laufend_ >= faedenMax_) return;
      faeden_.remove_if([](const Faden& f) { return f.fertig(); });
      faeden_.emplace_back();
      if (faeden_.back().starten("vok.ordner", [this](std::stop_token h) { arbeiten(h); })) {
        // The new worker blocks on the lock until this returns, so it cannot count down first.
        ++laufend_;
        return;
      }
      faeden_.pop_back();
      // With another worker running, the request just waits; otherwise it is taken back and
      // refused.
      if (laufend_ > 0) return;
      pfad = std::move(warteschlange_.back());
      warteschlange_.pop_back();
    }
  }
  ablehnen(pfad);
}

void Ordnerdienst::arbeiten(std::stop_token halt) {
  for (;;) {
    std::string pfad;
    {
      std::lock_guard l(sperre_);
      if (warteschlange_.empty() || vorbei_ || halt.stop_requested()) {
        --laufend_;
        return;
      }
      pfad = std::move(warteschlange_.front());
      warteschlange_.pop_front();
    }
    v_->senden(Art::ordnerListe, json::daten(Ordnerliste::antwort(pfad, Sprache::deutsch())));
  }
}

void Ordnerdienst::beenden() {
  std::list<Faden> faeden;
  {
    std::lock_guard l(sperre_);
    vorbei_ = true;
    warteschlange_.clear();
    // Taken out so that the threads are joined without the lock, which arbeiten() needs in order
    // to end.
    faeden.swap(faeden_);
  }
  for (auto& f : faeden) f.anhalten();
  faeden.clear();
}

}  // namespace vok
