// The bus thread dispatches under the connection's lock and polls without
// it; every mit() wakes it, since a call may have queued signals that the
// socket no longer shows as readable.

#include "plattform/linux/wayland/Busleitung.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace vok::wl {

namespace {

// Ties a signal match to its callback. sd-bus keeps a raw pointer to this object as the callback's
// data, so it must stay at one address and outlive the slot.
class Abonnement final : public Abo {
 public:
  Abonnement(std::recursive_mutex& sperre, Busleitung::Ruf ruf) : sperre_(sperre), ruf_(std::move(ruf)) {}
  ~Abonnement() override {
    // Dispatch holds the same lock, so a running callback on the bus thread ends before the slot
    // goes, and none starts afterwards.
    std::lock_guard lock(sperre_);
    slot_.reset();
  }
  static int weiter(sd_bus_message* m, void* daten, sd_bus_error*) {
    auto* a = static_cast<Abonnement*>(daten);
    a->ruf_(sd_bus_message_get_bus(m), m);
    // Zero lets sd-bus offer the message to other matching handlers too.
    return 0;
  }
  Steckplatz slot_;

 private:
  std::recursive_mutex& sperre_;
  Busleitung::Ruf ruf_;
};

}  // namespace

std::unique_ptr<Busleitung> Busleitung::oeffnen() {
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  // A service that hangs (a portal being activated) must not hold a caller
  // for the library's default 25 seconds; a dialog's answer comes as a
  // signal, not as a reply, so no call waits for the user.
  sd_bus_set_method_call_timeout(b, 10'000'000);
  std::unique_ptr<Busleitung> l(new Busleitung(Bus(b)));
  if (!l->weck_.gueltig()) return nullptr;
  // Started last, when all that laufen() uses exists. The raw pointer stays valid because the
  // destructor joins the thread before the members go.
  if (!l->faden_.starten("vok.wayland", [p = l.get()](std::stop_token halt) { p->laufen(std::move(halt)); }))
    return nullptr;
  return l;
}

Busleitung::Busleitung(Bus bus) : bus_(std::move(bus)) {}

Busleitung::~Busleitung() {
  // The stop request must come before the wake-up: the other way round, the thread could drain the
  // wake-up, see no request and sleep in poll() for up to another second.
  faden_.anhalten();
  weck_.wecken();
  faden_.warten();
}

std::unique_ptr<Abo> Busleitung::abonnieren(const char* sender, const char* pfad, const char* schnittstelle,
                                            const char* signal, Ruf ruf) {
  auto a = std::make_unique<Abonnement>(sperre_, std::move(ruf));
  // The match is made and its slot stored under one hold of the lock. On failure the slot stays
  // null, and dropping the object is all the cleanup needed.
  const int r = mit([&](sd_bus* b) {
    sd_bus_slot* s = nullptr;
    const int rm =
        sd_bus_match_signal(b, &s, sender, pfad, schnittstelle, signal, &Abonnement::weiter, a.get());
    a->slot_.reset(s);
    return rm;
  });
  if (r < 0) return nullptr;
  return a;
}

// An empty function turns the tick off. Must not be called from within the tick, which runs with
// the non-recursive taktSperre_ held.
void Busleitung::setzeTakt(std::function<void()> takt) {
  std::lock_guard lock(taktSperre_);
  takt_ = std::move(takt);
}

bool Busleitung::offen() {
  std::lock_guard lock(sperre_);
  return offen_ && sd_bus_is_open(bus_.get()) > 0;
}

std::string Busleitung::eigenerName() {
  std::lock_guard lock(sperre_);
  const char* name = nullptr;
  if (sd_bus_get_unique_name(bus_.get(), &name) < 0 || name == nullptr) return {};
  // The name belongs to the connection, so it is copied into the string while the lock is still
  // held.
  return name;
}

// Each round dispatches what is pending, works out how long to sleep, polls without the lock and
// runs the tick when due. After the connection breaks, the loop goes on with only the wake-up
// descriptor, so the tick continues.
void Busleitung::laufen(std::stop_token halt) {
  auto naechsterTakt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!halt.stop_requested()) {
    int fd = -1;
    short ereignisse = 0;
    std::uint64_t bis = UINT64_MAX;
    {
      std::lock_guard lock(sperre_);
      if (offen_) {
        int r = 0;
        // Runs until nothing is left, because messages sd-bus has already read into its own queue
        // would not make the socket readable for poll().
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) offen_ = false;
      }
      if (offen_) {
        fd = sd_bus_get_fd(bus_.get());
        ereignisse = static_cast<short>(sd_bus_get_events(bus_.get()));
        sd_bus_get_timeout(bus_.get(), &bis);
      }
    }
    int ms = 1000;
    if (bis != UINT64_MAX) {
      timespec jetzt{};
      clock_gettime(CLOCK_MONOTONIC, &jetzt);
      const std::uint64_t jetztUs = static_cast<std::uint64_t>(jetzt.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(jetzt.tv_nsec) / 1000u;
      // `bis` is an absolute CLOCK_MONOTONIC time in microseconds. The remainder is rounded up, so
      // that poll() does not return just before the deadline and spin: 1500 us left give (1500 +
      // 999) / 1000 = 2 ms. A past deadline gives 0, and 1000 is the cap that keeps the tick
      // going.
      ms = bis <= jetztUs ? 0 : static_cast<int>(std::min<std::uint64_t>((bis - jetztUs + 999) / 1000, 1000));
    }
    pollfd fds[2] = {{weck_.fd(), POLLIN, 0}, {fd, ereignisse, 0}};
    // A signal's interruption just leads to another round. The bus descriptor's result needs no
    // check, since the next round calls sd_bus_process() anyway.
    if (::poll(fds, fd >= 0 ? 2 : 1, ms) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) weck_.leeren();
    if (std::chrono::steady_clock::now() >= naechsterTakt) {
      // Counted from now rather than from the missed time, so a long delay is followed by one tick
      // and not a burst.
      naechsterTakt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      // Under its own lock, so that setzeTakt() returns only after a
      // running tick has ended (the tick's owner may be going away).
      std::lock_guard lock(taktSperre_);
      if (takt_) takt_();
    }
  }
}

namespace bus {

// `wert` follows sd-bus's rule for basic types: for 's' it is the character pointer itself, for
// 'u' and 'b' the address of the number. The first error skips the remaining steps and is
// returned, with containers opened so far left open.
int eintrag(sd_bus_message* m, const char* schluessel, char typ, const void* wert) {
  const char sig[2] = {typ, '\0'};
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', schluessel);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', sig);
  if (r >= 0) r = sd_bus_message_append_basic(m, typ, wert);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int eintragText(sd_bus_message* m, const char* schluessel, const std::string& wert) {
  return eintrag(m, schluessel, 's', wert.c_str());
}

int eintragZahl(sd_bus_message* m, const char* schluessel, std::uint32_t wert) {
  return eintrag(m, schluessel, 'u', &wert);
}

int eintragWahr(sd_bus_message* m, const char* schluessel, bool wert) {
  // sd-bus reads a 'b' through a pointer to int, so the address of a bool would be too narrow.
  const int w = wert ? 1 : 0;
  return eintrag(m, schluessel, 'b', &w);
}

// Written out separately because eintrag() takes only basic types. An empty list still gives a
// valid entry holding an empty array.
int eintragTexte(sd_bus_message* m, const char* schluessel, const std::vector<std::string>& werte) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', schluessel);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const auto& w : werte) {
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', w.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int woerterbuch(sd_bus_message* m, const Feld& feld) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering returns 0 at the end of the array, which ends the loop normally, and a negative value
  // on an error, which is returned below.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* schluessel = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &schluessel)) < 0) return r;
    const char* inhalt = nullptr;
    if ((r = sd_bus_message_peek_type(m, nullptr, &inhalt)) < 0 || inhalt == nullptr)
      return r < 0 ? r : -EBADMSG;
    const std::string typ(inhalt);
    if ((r = sd_bus_message_enter_container(m, 'v', typ.c_str())) < 0) return r;
    // `feld` must return false only with the read position untouched, since the skip expects the
    // complete value; after true, a value left partly unread makes leaving the variant fail.
    if (!feld(schluessel, typ, m)) {
      if ((r = sd_bus_message_skip(m, typ.c_str())) < 0) return r;
    }
    // Leaves the variant first, then the entry around it, so the next round stands at the
    // following entry.
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Appends to `werte` without clearing it, and strings read before an error stay in it, so the list
// counts only when true is returned.
bool texte(sd_bus_message* m, const std::string& typ, std::vector<std::string>& werte) {
  const bool tupel = typ == "(as)";
  if (!tupel && typ != "as") return false;
  if (tupel && sd_bus_message_enter_container(m, 'r', "as") < 0) return false;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return false;
  const char* t = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read_basic(m, 's', &t)) > 0) werte.emplace_back(t);
  if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
  return !tupel || sd_bus_message_exit_container(m) >= 0;
}

}  // namespace bus

}  // namespace vok::wl
