// The data-control clipboard: one connection to the compositor per
// Verbindung, whose thread runs the event loop; the public object opens a
// new one when the compositor is back.
//
// Protocol objects are touched by the loop thread while it dispatches and
// by callers sending requests; both hold `sperre_`, so an offer cannot be
// destroyed while a reader asks it for data. Reading a pipe and waiting
// happen outside the lock.

#include "plattform/linux/wayland/Datenkontrolle.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/Datei.h"
#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Utf8.h"
#include "basis/Wecker.h"
#include "plattform/linux/ablage/Zeichensatz.h"
#include "plattform/linux/wayland/Texttypen.h"
#include "plattform/linux/wayland/WlGriffe.h"

namespace vok {

namespace {

using namespace wl;
using namespace datenkontrolle;
using Uhr = std::chrono::steady_clock;

// How long connecting may wait for the compositor's answers.
constexpr std::chrono::seconds oeffnenFrist{1};

std::optional<std::size_t> typNummer(const char* mime) {
  if (mime == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < textTypen.size(); ++i) {
    if (std::strcmp(mime, textTypen[i]) == 0) return i;
  }
  return std::nullopt;
}

// Another program's offer: only which of our text types it has is kept, so
// however many types it announces costs nothing.
struct Angebot {
  Datenangebot griff;
  unsigned typen = 0;  // bit i: textTypen[i]
};

// Our own text on offer.
struct Quelle {
  Datenquelle griff;
  std::shared_ptr<const std::string> text;
};

// One reader being served our text through its pipe.
struct Lieferung {
  Fd ziel;
  std::shared_ptr<const std::string> daten;  // shared with the source unless converted
  std::size_t weg = 0;
  Uhr::time_point bis;
};

// wl_display_roundtrip with a deadline: a compositor that accepts the
// connection but never answers must not hold up the caller.
bool rundreise(wl_display* d, Uhr::time_point bis) {
  bool fertig = false;
  static const wl_callback_listener hoerer = {
      .done = [](void* f, wl_callback*, std::uint32_t) { *static_cast<bool*>(f) = true; },
  };
  const Rueckruf r(wl_display_sync(d));
  if (!r) return false;
  wl_callback_add_listener(r.get(), &hoerer, &fertig);
  while (!fertig) {
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return false;
    }
    if (fertig) {
      wl_display_cancel_read(d);
      break;
    }
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(bis - Uhr::now()).count();
    if ((wl_display_flush(d) < 0 && errno != EAGAIN) || rest <= 0) {
      wl_display_cancel_read(d);
      return false;
    }
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(rest));
    if (n <= 0) {
      wl_display_cancel_read(d);
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) return false;
  }
  return true;
}

class Verbindung {
 public:
  // nullptr when the display cannot be reached or lacks data control.
  // `geaendert` runs on the loop thread after every counted change and once
  // when the connection is lost.
  static std::unique_ptr<Verbindung> oeffnen(const char* anzeige, std::function<void()> geaendert);
  Verbindung() = default;
  ~Verbindung();
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;

  bool lebt() const { return lebt_.load(); }
  std::int64_t zahl() {
    std::lock_guard lock(sperre_);
    return zaehler_;
  }
  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist);
  void setzen(std::string text);

 private:
  static const zwlr_data_control_device_v1_listener geraetHoerer;
  static const zwlr_data_control_offer_v1_listener angebotHoerer;
  static const zwlr_data_control_source_v1_listener quellenHoerer;
  static const wl_callback_listener syncHoerer;
  static const wl_registry_listener registerHoerer;

  void schleife(std::stop_token halt);
  void liefern(const pollfd* ereignisse, std::size_t anzahl);
  void bedienen(const char* mime, Fd ziel);
  bool aufrufen(wl_display* d);  // dispatches with the lock held; false on a broken connection

  Anzeige anzeige_;
  Register register_;
  Sitz sitz_;
  Kontrolle kontrolle_;
  Kontrollgeraet geraet_;
  std::function<void()> geaendert_;
  Wecker wecker_;
  std::atomic<bool> lebt_{true};
  std::mutex setzSperre_;  // one taking at a time: one pending sync

  std::mutex sperre_;  // the protocol objects and the fields below
  std::condition_variable bedingung_;
  std::int64_t zaehler_ = 0;
  std::uint64_t auswahl_ = 0;  // number of the current selection
  std::uint64_t eigene_ = 0;   // the selection that is our quelle_ (0: none)
  std::vector<std::unique_ptr<Angebot>> neue_;
  std::unique_ptr<Angebot> aktuell_;
  std::unique_ptr<Quelle> quelle_;
  Rueckruf sync_;
  bool syncFertig_ = false;
  bool melden_ = false;
  bool geraetWeg_ = false;

  std::list<Lieferung> lieferungen_;  // loop thread only

  Faden faden_;  // last: starts after everything above exists
};

const wl_registry_listener Verbindung::registerHoerer = {
    .global =
        [](void* daten, wl_registry* r, std::uint32_t name, const char* schnittstelle, std::uint32_t) {
          auto* v = static_cast<Verbindung*>(daten);
          if (std::strcmp(schnittstelle, wl_seat_interface.name) == 0 && !v->sitz_) {
            v->sitz_.reset(static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1)));
          } else if (std::strcmp(schnittstelle, zwlr_data_control_manager_v1_interface.name) == 0 &&
                     !v->kontrolle_) {
            v->kontrolle_.reset(static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1)));
          }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const zwlr_data_control_offer_v1_listener Verbindung::angebotHoerer = {
    .offer =
        [](void* daten, zwlr_data_control_offer_v1*, const char* mime) {
          auto* a = static_cast<Angebot*>(daten);
          if (const auto i = typNummer(mime)) a->typen |= 1u << *i;
        },
};

const zwlr_data_control_device_v1_listener Verbindung::geraetHoerer = {
    .data_offer =
        [](void* daten, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* angebot) {
          auto* v = static_cast<Verbindung*>(daten);
          auto a = std::make_unique<Angebot>();
          a->griff.reset(angebot);
          zwlr_data_control_offer_v1_add_listener(angebot, &angebotHoerer, a.get());
          // Each offer is followed by the selection that uses it; a compositor
          // that announces offers without one cannot make us keep them all.
          if (v->neue_.size() >= 4) v->neue_.erase(v->neue_.begin());
          v->neue_.push_back(std::move(a));
        },
    .selection =
        [](void* daten, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* angebot) {
          auto* v = static_cast<Verbindung*>(daten);
          v->aktuell_.reset();
          for (auto& a : v->neue_) {
            if (angebot != nullptr && a->griff.get() == angebot) v->aktuell_ = std::move(a);
          }
          v->neue_.clear();
          ++v->zaehler_;
          ++v->auswahl_;
          v->melden_ = true;
          v->bedingung_.notify_all();
        },
    .finished =
        [](void* daten, zwlr_data_control_device_v1*) {
          // The seat is gone; the loop ends the connection.
          static_cast<Verbindung*>(daten)->geraetWeg_ = true;
        },
    .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
};

const zwlr_data_control_source_v1_listener Verbindung::quellenHoerer = {
    .send = [](void* daten, zwlr_data_control_source_v1*, const char* mime,
               std::int32_t fd) { static_cast<Verbindung*>(daten)->bedienen(mime, Fd(fd)); },
    .cancelled =
        [](void* daten, zwlr_data_control_source_v1*) {
          // Only our current source has a listener that is still called: a
          // replaced one was destroyed when we set the next.
          auto* v = static_cast<Verbindung*>(daten);
          v->quelle_.reset();
          v->eigene_ = 0;
        },
};

const wl_callback_listener Verbindung::syncHoerer = {
    .done =
        [](void* daten, wl_callback*, std::uint32_t) {
          // The compositor answers in order: the selection event of our
          // source, if it took it, came before this.
          auto* v = static_cast<Verbindung*>(daten);
          v->sync_.reset();
          v->syncFertig_ = true;
          if (v->quelle_) v->eigene_ = v->auswahl_;
          v->bedingung_.notify_all();
        },
};

std::unique_ptr<Verbindung> Verbindung::oeffnen(const char* anzeige, std::function<void()> geaendert) {
  auto v = std::make_unique<Verbindung>();
  if (!v->wecker_.gueltig()) return nullptr;
  v->anzeige_.reset(wl_display_connect(anzeige));
  if (!v->anzeige_) return nullptr;
  wl_display* d = v->anzeige_.get();
  v->register_.reset(wl_display_get_registry(d));
  if (!v->register_) return nullptr;
  wl_registry_add_listener(v->register_.get(), &registerHoerer, v.get());
  const auto bis = Uhr::now() + oeffnenFrist;
  if (!rundreise(d, bis) || !v->sitz_ || !v->kontrolle_) return nullptr;
  v->geraet_.reset(zwlr_data_control_manager_v1_get_data_device(v->kontrolle_.get(), v->sitz_.get()));
  if (!v->geraet_) return nullptr;
  zwlr_data_control_device_v1_add_listener(v->geraet_.get(), &geraetHoerer, v.get());
  // The device reports the current selection at once: that is the state we
  // start from, not a change.
  if (!rundreise(d, bis) || v->geraetWeg_) return nullptr;
  v->zaehler_ = 0;
  v->melden_ = false;
  v->geaendert_ = std::move(geaendert);
  if (!v->faden_.starten("vok.ablage", [p = v.get()](std::stop_token halt) { p->schleife(std::move(halt)); }))
    return nullptr;
  return v;
}

Verbindung::~Verbindung() {
  faden_.anhalten();
  faden_.warten();
  // Our source goes with the rest: the compositor then clears a selection
  // that was ours.
  std::lock_guard lock(sperre_);
  sync_.reset();
  quelle_.reset();
  aktuell_.reset();
  neue_.clear();
  geraet_.reset();
  kontrolle_.reset();
  sitz_.reset();
  register_.reset();
  if (anzeige_) wl_display_flush(anzeige_.get());
}

bool Verbindung::aufrufen(wl_display* d) {
  std::lock_guard lock(sperre_);
  return wl_display_dispatch_pending(d) >= 0 && !geraetWeg_;
}

void Verbindung::schleife(std::stop_token halt) {
  // A reader that closes its end early must cost a failed write, not the
  // process (SIGPIPE would go to this thread; blocked, it stays pending).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::stop_callback wach(halt, [this] { wecker_.wecken(); });

  wl_display* d = anzeige_.get();
  const int dfd = wl_display_get_fd(d);
  std::vector<pollfd> fds;
  bool verloren = false;
  const auto melden = [this] {
    bool ja = false;
    {
      std::lock_guard lock(sperre_);
      ja = std::exchange(melden_, false);
    }
    if (ja && geaendert_) geaendert_();
  };
  while (!halt.stop_requested()) {
    bool gelesen = false;
    {
      std::unique_lock lock(sperre_);
      while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0) {
          verloren = true;
          break;
        }
      }
      if (verloren || geraetWeg_) {
        if (!verloren) wl_display_cancel_read(d);
        verloren = true;
        break;
      }
    }
    // Changes dispatched just now are reported before the loop sleeps.
    melden();
    // Requests of other threads wait in libwayland's buffer until here.
    const bool voll = wl_display_flush(d) < 0 && errno == EAGAIN;
    fds.clear();
    fds.push_back({dfd, static_cast<short>(POLLIN | (voll ? POLLOUT : 0)), 0});
    fds.push_back({wecker_.fd(), POLLIN, 0});
    std::optional<Uhr::time_point> naechste;
    for (const auto& l : lieferungen_) {
      fds.push_back({l.ziel.get(), POLLOUT, 0});
      naechste = naechste ? std::min(*naechste, l.bis) : l.bis;
    }
    int warten = -1;
    if (naechste) {
      warten = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*naechste - Uhr::now()).count()));
    }
    const int r = ::poll(fds.data(), fds.size(), warten);
    if (r < 0 && errno != EINTR) {
      wl_display_cancel_read(d);
      verloren = true;
      break;
    }
    if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      gelesen = true;
      if (wl_display_read_events(d) < 0) {
        verloren = true;
        break;
      }
    } else {
      wl_display_cancel_read(d);
    }
    if (r > 0 && (fds[1].revents & POLLIN) != 0) wecker_.leeren();
    if (gelesen && !aufrufen(d)) {
      verloren = true;
      break;
    }
    liefern(fds.data() + 2, fds.size() - 2);
    melden();
  }
  lieferungen_.clear();
  {
    std::lock_guard lock(sperre_);
    lebt_ = false;
    bedingung_.notify_all();
  }
  if (verloren && geaendert_) geaendert_();
}

// Writes what each reader takes now; drops the finished, the failed and
// those past their time. `ereignisse` are the poll results of the first
// `anzahl` readers; those added since are tried at once.
void Verbindung::liefern(const pollfd* ereignisse, std::size_t anzahl) {
  const auto jetzt = Uhr::now();
  std::size_t i = 0;
  for (auto it = lieferungen_.begin(); it != lieferungen_.end(); ++i) {
    bool weg = false;
    if (i >= anzahl || (ereignisse[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      for (;;) {
        const std::string& d = *it->daten;
        const auto n =
            d.size() > it->weg ? ::write(it->ziel.get(), d.data() + it->weg, d.size() - it->weg) : 0;
        if (n > 0) {
          it->weg += static_cast<std::size_t>(n);
          if (it->weg == d.size()) {
            weg = true;
            break;
          }
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
          // Take the pending SIGPIPE, so it is not delivered later.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          const timespec sofort{0, 0};
          sigtimedwait(&pipe, nullptr, &sofort);
        }
        weg = !(n < 0 && errno == EAGAIN);
        break;
      }
    }
    if (weg || jetzt >= it->bis) {
      it = lieferungen_.erase(it);
    } else {
      ++it;
    }
  }
}

// From the source's send event, on the loop thread with the lock held.
void Verbindung::bedienen(const char* mime, Fd ziel) {
  const auto typ = typNummer(mime);
  if (!quelle_ || !typ || lieferungen_.size() >= lieferungenHoechstens) return;  // closing refuses
  // Only a pipe or a socket: a write to a file never says "would block" and
  // could stall this loop for as long as the file's disk does.
  struct stat art {};
  if (::fstat(ziel.get(), &art) != 0 || !(S_ISFIFO(art.st_mode) || S_ISSOCK(art.st_mode))) return;
  Lieferung l;
  if (*typ == latin1Typ) {
    auto latin1 = ablage::utf8NachLatin1(*quelle_->text);
    if (!latin1) return;
    l.daten = std::make_shared<const std::string>(std::move(*latin1));
  } else {
    l.daten = quelle_->text;
  }
  const int fl = ::fcntl(ziel.get(), F_GETFL);
  if (fl < 0 || ::fcntl(ziel.get(), F_SETFL, fl | O_NONBLOCK) < 0) return;
  l.ziel = std::move(ziel);
  l.bis = Uhr::now() + lieferFrist;
  // The loop writes when the pipe takes it (at once, for most texts).
  lieferungen_.push_back(std::move(l));
}

std::optional<std::string> Verbindung::lesen(std::size_t hoechstens, std::chrono::milliseconds frist) {
  if (!lebt_) return std::nullopt;
  const auto bis = Uhr::now() + frist;
  std::size_t typ = 0;
  Fd quelle;
  {
    std::lock_guard lock(sperre_);
    if (quelle_ && eigene_ == auswahl_) {
      if (quelle_->text->size() > hoechstens) return std::nullopt;
      return *quelle_->text;
    }
    if (!aktuell_ || aktuell_->typen == 0) return std::nullopt;
    while ((aktuell_->typen & (1u << typ)) == 0) ++typ;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
    quelle = Fd(p[0]);
    const Fd ziel(p[1]);
    // Only our end: the owner may write as it likes, blocking or not.
    if (::fcntl(quelle.get(), F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
    // libwayland sends a duplicate; ours closes when `ziel` goes.
    zwlr_data_control_offer_v1_receive(aktuell_->griff.get(), textTypen[typ], ziel.get());
  }
  wl_display_flush(anzeige_.get());
  wecker_.wecken();

  auto gelesen = allesLesen(quelle.get(), std::min(hoechstens, leseGrenze), bis);
  // Nothing at all: the owner went away or refused the type (the pipe closed
  // unwritten). Read as an empty text it would wipe the helper's clipboard.
  if (!gelesen || gelesen->empty()) return std::nullopt;
  std::string text = std::move(*gelesen);
  // Latin-1 grows in UTF-8, so the bound is checked on the converted text.
  text = typ == latin1Typ ? ablage::latin1NachUtf8(text) : utf8Bereinigt(text);
  if (text.size() > hoechstens) return std::nullopt;
  return text;
}

void Verbindung::setzen(std::string text) {
  if (!lebt_) return;
  std::lock_guard setzLock(setzSperre_);
  std::unique_lock lock(sperre_);
  auto q = std::make_unique<Quelle>();
  q->text = std::make_shared<const std::string>(std::move(text));
  q->griff.reset(zwlr_data_control_manager_v1_create_data_source(kontrolle_.get()));
  if (!q->griff) return;
  zwlr_data_control_source_v1_add_listener(q->griff.get(), &quellenHoerer, this);
  for (const char* t : textTypen) zwlr_data_control_source_v1_offer(q->griff.get(), t);
  zwlr_data_control_device_v1_set_selection(geraet_.get(), q->griff.get());
  // The replaced source is destroyed after the new one is set, so the
  // selection never passes through "empty".
  quelle_ = std::move(q);
  eigene_ = 0;
  syncFertig_ = false;
  sync_.reset(wl_display_sync(anzeige_.get()));
  if (sync_) wl_callback_add_listener(sync_.get(), &syncHoerer, this);
  lock.unlock();
  wl_display_flush(anzeige_.get());
  wecker_.wecken();
  lock.lock();
  bedingung_.wait_until(lock, Uhr::now() + setzFrist, [&] { return syncFertig_ || !lebt_; });
}

// The public object: a connection, and a new one when the old is lost.
class Datenkontrolle final : public Zwischenablage {
 public:
  explicit Datenkontrolle(const char* anzeige) : mitName_(anzeige != nullptr) {
    if (anzeige != nullptr) name_ = anzeige;
    std::lock_guard lock(sperre_);
    bereit();
  }

  bool verfuegbar() override { return verbindung() != nullptr; }

  std::int64_t zahl() override {
    std::lock_guard lock(sperre_);
    const auto v = bereit();
    return basis_ + (v ? v->zahl() : 0);
  }

  // Reading and taking use the connection there is: making a new one can
  // take a second, which their time limits do not leave (zahl() and
  // verfuegbar(), asked regularly, make it).
  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) override {
    const auto v = bestehende();
    return v ? v->lesen(hoechstens, frist) : std::nullopt;
  }

  std::int64_t setzen(std::string text) override {
    const auto v = bestehende();
    if (v) v->setzen(std::move(text));
    std::lock_guard lock(sperre_);
    return basis_ + (verbindung_ ? verbindung_->zahl() : 0);
  }

  std::unique_ptr<Abo> beobachten(std::function<void()> geaendert) override {
    return melder_.hinzufuegen(std::move(geaendert));
  }

 private:
  std::shared_ptr<Verbindung> verbindung() {
    std::lock_guard lock(sperre_);
    return bereit();
  }

  std::shared_ptr<Verbindung> bestehende() {
    std::lock_guard lock(sperre_);
    return verbindung_ && verbindung_->lebt() ? verbindung_ : nullptr;
  }

  // The live connection, or nullptr while there is none.
  std::shared_ptr<Verbindung> bereit() {
    if (verbindung_ && verbindung_->lebt()) return verbindung_;
    if (verbindung_) {
      basis_ += verbindung_->zahl() + 1;
      verbindung_.reset();
    }
    const auto jetzt = Uhr::now();
    if (letzterVersuch_ && jetzt - *letzterVersuch_ < neuVersuch) return nullptr;
    letzterVersuch_ = jetzt;
    // A copy of the list shares its subscribers and outlives connections
    // that may still finish a call after we are gone.
    verbindung_ = Verbindung::oeffnen(mitName_ ? name_.c_str() : nullptr,
                                      [melder = melder_]() mutable { melder.melden(); });
    return verbindung_;
  }

  std::mutex sperre_;  // the fields below; reading and taking run outside it
  const bool mitName_;
  std::string name_;
  std::shared_ptr<Verbindung> verbindung_;
  std::int64_t basis_ = 0;  // changes counted by earlier connections
  std::optional<Uhr::time_point> letzterVersuch_;
  Meldeliste melder_;
};

}  // namespace

std::unique_ptr<Zwischenablage> datenkontrollAblage(const char* anzeige) {
  return std::make_unique<Datenkontrolle>(anzeige);
}

}  // namespace vok
