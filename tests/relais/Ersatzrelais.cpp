/*
 * Runs a TLS relay on the loopback address that joins helpers to registered hosts and can be told
 * to misbehave. One thread accepts connections and gives each its own thread, where the first
 * frame decides between registration, helper call and accept. A helper call parks a Warten under a
 * new session name and sends "ruf" to the host, whose accept arrives on a second connection and
 * claims it; the two threads then each carry one direction. sperre_ guards the shared maps,
 * switches and events, while each Warten has its own lock. Where both are held, sperre_ is taken
 * first.
 */
#include "Ersatzrelais.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "netz/JsonRahmen.h"
#include "netz/Netz.h"

namespace vok::test {
namespace {

// Limit for each opening step: starting the channel, the magic and the first frame. Later reads
// have none, as a registration may be quiet for long.
constexpr Kanal::Dauer startZeit = std::chrono::seconds(10);
constexpr std::size_t stueck = 64 * 1024;

// A frame is the text's length followed by its bytes. Taking plain text lets the relay send a
// well-formed frame whose content is not JSON.
Daten rahmen(const std::string& text) {
  Daten d;
  Netz::anhaengen32(d, text.size());
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

Daten rahmen(const json::Objekt& o) {
  return rahmen(json::text(o));
}

}  // namespace

// A helper waiting for the host to accept its call.
struct Ersatzrelais::Warten {
  std::string id;
  std::shared_ptr<Kanal> helfer;
  std::mutex sperre;
  std::condition_variable signal;
  bool genommen = false;  // an accept has claimed it
  bool vorbei = false;    // refused, timed out or the relay ends
  // Set only when both sides were told ok. vorbei is true then as well, so success shows in gast
  // alone.
  std::shared_ptr<Kanal> gast;
};

struct Ersatzrelais::Faeden {
  struct Eintrag {
    Faden faden;
    // Weak, so the list does not keep a channel alive after its thread has finished with it, yet
    // the destructor can close one still in use.
    std::weak_ptr<Kanal> kanal;
  };
  std::mutex sperre;
  std::list<Eintrag> liste;
};

Ersatzrelais::Ersatzrelais(Einstellung e) : e_(std::move(e)), faeden_(std::make_unique<Faeden>()) {}

// Returns null if the certificate, key, socket or accept thread cannot be set up; otherwise the
// relay is already listening.
std::unique_ptr<Ersatzrelais> Ersatzrelais::starten(Einstellung e) {
  std::unique_ptr<Ersatzrelais> r(new Ersatzrelais(std::move(e)));
  r->ctx_.reset(SSL_CTX_new(TLS_server_method()));
  if (!r->ctx_ || !r->wecker_.gueltig() ||
      SSL_CTX_use_certificate_chain_file(r->ctx_.get(), r->e_.zertifikat.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(r->ctx_.get(), r->e_.schluessel.c_str(), SSL_FILETYPE_PEM) != 1)
    return nullptr;
  r->sock_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int ja = 1;
  ::setsockopt(r->sock_.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(r->e_.port);
  if (::bind(r->sock_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(r->sock_.get(), 64) != 0)
    return nullptr;
  // If e_.port is 0, bind picks a free port, and only the socket knows the number.
  socklen_t l = sizeof a;
  ::getsockname(r->sock_.get(), reinterpret_cast<sockaddr*>(&a), &l);
  r->port_ = ntohs(a.sin_port);
  auto* roh = r.get();
  if (!r->annehmer_.starten("vok.relais", [roh](std::stop_token) { roh->annehmenSchleife(); }))
    return nullptr;
  return r;
}

// The accept thread ends first, so no connection joins the list afterwards. Waiting helpers are
// released next, and closing the channels ends reads that have no time limit.
Ersatzrelais::~Ersatzrelais() {
  wecker_.wecken();
  annehmer_.warten();
  {
    // No helper starts waiting from now on; those waiting give up.
    std::lock_guard lock(sperre_);
    beendet_ = true;
    for (auto& [s, w] : wartend_) {
      std::lock_guard wl(w->sperre);
      w->vorbei = true;
      w->signal.notify_all();
    }
  }
  std::list<Faeden::Eintrag> liste;
  {
    std::lock_guard lock(faeden_->sperre);
    // Taken out under the lock but closed and cleared without it.
    liste.swap(faeden_->liste);
  }
  for (auto& f : liste)
    if (auto k = f.kanal.lock()) k->schliessen();
  liste.clear();
}

void Ersatzrelais::annehmenSchleife() {
  for (;;) {
    pollfd p[2] = {{sock_.get(), POLLIN, 0}, {wecker_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a pending connection does not hold up the end.
    if (p[1].revents != 0) return;
    Fd verbunden(::accept4(sock_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!verbunden.gueltig()) continue;
    auto kanal = std::make_shared<Kanal>(std::move(verbunden), ctx_.get());
    std::lock_guard lock(faeden_->sperre);
    // Finished threads are cleared away at each new connection, which keeps the list from growing.
    faeden_->liste.remove_if([](const Faeden::Eintrag& f) { return f.faden.fertig(); });
    Faeden::Eintrag eintrag;
    eintrag.kanal = kanal;
    if (!eintrag.faden.starten("vok.relaisverb", [this, kanal](std::stop_token) { bedienen(kanal); }))
      continue;
    faeden_->liste.push_back(std::move(eintrag));
  }
}

// Stays in the chosen handler for as long as the connection serves its purpose, then closes the
// channel. A wrong magic or a missing first frame ends it early.
void Ersatzrelais::bedienen(std::shared_ptr<Kanal> kanal) {
  if (!kanal->starten(startZeit)) return;
  const auto magie = kanal->lesen(4, startZeit);
  if (!magie || textAus(*magie) != "VOKR") {
    melden("magie");
    kanal->schliessen();
    return;
  }
  const auto erster = JsonRahmen::lesen(*kanal, startZeit);
  if (erster) {
    const auto t = json::text(*erster, "t").value_or("");
    if (t == "da") {
      registrierung(kanal, *erster);
    } else if (t == "helfer") {
      helfer(kanal, *erster);
    } else if (t == "annehmen") {
      annahme(kanal, *erster);
    } else {
      melden("fremd " + t);
    }
  }
  kanal->schliessen();
}

void Ersatzrelais::registrierung(const std::shared_ptr<Kanal>& kanal, const json::Objekt& da) {
  const auto id = json::text(da, "id").value_or("");
  const auto geheim = json::text(da, "geheim").value_or("");
  melden("da " + id);
  bool stumm = false, kaputt = false;
  std::optional<std::string> grund;
  std::shared_ptr<Kanal> alt;
  Registrierung reg{kanal, std::make_shared<std::mutex>(), geheim};
  {
    std::lock_guard lock(sperre_);
    letzteAnmeldung_ = da;
    stumm = stumm_;
    kaputt = kaputt_;
    grund = ablehnen_;
    if (!stumm && !kaputt && !grund) {
      // Only an ID not seen before counts. With belegteIds = 1 the first ID gives size 1 and is
      // taken for good; a second ID gives size 2 and passes.
      if (gesehen_.insert(id).second && static_cast<int>(gesehen_.size()) <= e_.belegteIds)
        belegt_.insert(id);
      const auto besitzer = besitzer_.find(id);
      if (id.empty() || belegt_.count(id) != 0 ||
          (besitzer != besitzer_.end() && besitzer->second != geheim)) {
        grund = "id";
      } else {
        // The first secret owns the ID. The entry stays after the host leaves, so another secret
        // is still refused later.
        besitzer_[id] = geheim;
        auto vorher = registrierungen_.find(id);
        if (vorher != registrierungen_.end()) alt = vorher->second.kanal;
        registrierungen_[id] = reg;
      }
    }
  }
  // A device that registers again replaces its old registration.
  if (alt) alt->schliessen();
  if (stumm) {
    // Reads and answers nothing until the host gives up.
    while (JsonRahmen::lesen(*kanal, std::nullopt)) {
    }
    return;
  }
  if (kaputt) {
    kanal->schreiben(rahmen(std::string("das ist kein JSON")));
    while (JsonRahmen::lesen(*kanal, std::nullopt)) {
    }
    return;
  }
  if (grund) {
    melden("abgelehnt " + id + " " + *grund);
    JsonRahmen::schreiben(*kanal, json::Objekt{{"ok", false}, {"grund", *grund}});
    return;
  }
  anRegistrierung(reg, rahmen(json::Objekt{{"ok", true}}));
  melden("angemeldet " + id);
  while (auto r = JsonRahmen::lesen(*kanal, std::nullopt)) {
    const auto t = json::text(*r, "t").value_or("");
    if (t == "ping") {
      melden("ping " + id);
      bool still = false;
      {
        std::lock_guard lock(sperre_);
        // Read again at each ping, so stumm can also silence a host that is already registered.
        still = stumm_;
      }
      if (!still) anRegistrierung(reg, rahmen(json::Objekt{{"t", "pong"}}));
    } else {
      melden("unbekannt " + id);
    }
  }
  kanal->schliessen();
  {
    std::lock_guard lock(sperre_);
    auto it = registrierungen_.find(id);
    // A newer registration may have replaced this one under the same ID; its entry must stay.
    if (it != registrierungen_.end() && it->second.kanal == kanal) registrierungen_.erase(it);
  }
  melden("abgemeldet " + id);
}

void Ersatzrelais::helfer(const std::shared_ptr<Kanal>& kanal, const json::Objekt& anfrage) {
  const auto id = json::text(anfrage, "id").value_or("");
  melden("helfer " + id);
  auto w = std::make_shared<Warten>();
  w->id = id;
  w->helfer = kanal;
  std::optional<Registrierung> reg;
  std::string sitzung;
  {
    std::lock_guard lock(sperre_);
    auto it = registrierungen_.find(id);
    // Lookup and parking happen under one lock, so the destructor either finds this helper in
    // wartend_ or has already set beendet_.
    if (it != registrierungen_.end() && !beendet_) {
      reg = it->second;
      sitzung = "s" + std::to_string(++naechsteSitzung_);
      wartend_[sitzung] = w;
    }
  }
  if (!reg) {
    JsonRahmen::schreiben(*kanal, json::Objekt{{"ok", false}, {"grund", "unbekannt"}});
    return;
  }
  melden("ruf " + id + " " + sitzung);
  anRegistrierung(*reg, rahmen(json::Objekt{{"t", "ruf"}, {"sitzung", sitzung}}));

  std::unique_lock wl(w->sperre);
  if (!w->signal.wait_for(wl, e_.helferFrist, [&] { return w->gast || w->vorbei; }) && !w->genommen) {
    // An accept may have taken the entry from the map but not yet claimed it; seeing vorbei, it
    // gives up.
    w->vorbei = true;
    // Released before sperre_ is taken, because the destructor locks in the opposite order and the
    // two could block each other.
    wl.unlock();
    {
      std::lock_guard lock(sperre_);
      wartend_.erase(sitzung);
    }
    melden("zeit " + sitzung);
    JsonRahmen::schreiben(*kanal, json::Objekt{{"ok", false}, {"grund", "zeit"}});
    return;
  }
  // Claimed by an accept: its answer follows at once.
  w->signal.wait(wl, [&] { return w->gast || w->vorbei; });
  auto gast = w->gast;
  wl.unlock();
  if (!gast) return;
  weiterleiten(*kanal, *gast);
  melden("ende " + sitzung);
}

// Handles a host's answer to "ruf". The session must be waiting, and the ID and secret must be
// those of the host that was called.
void Ersatzrelais::annahme(const std::shared_ptr<Kanal>& kanal, const json::Objekt& annahme) {
  const auto sitzung = json::text(annahme, "sitzung").value_or("");
  const auto id = json::text(annahme, "id").value_or("");
  const auto geheim = json::text(annahme, "geheim").value_or("");
  melden("annehmen " + sitzung);
  std::shared_ptr<Warten> w;
  bool passt = false;
  {
    std::lock_guard lock(sperre_);
    auto it = wartend_.find(sitzung);
    if (it != wartend_.end()) {
      w = it->second;
      // Removed even if the check fails, so a session can be accepted only once.
      wartend_.erase(it);
      const auto besitzer = besitzer_.find(w->id);
      passt = !annahmeAblehnen_ && id == w->id && besitzer != besitzer_.end() && besitzer->second == geheim;
    }
  }
  if (w) {
    std::lock_guard wl(w->sperre);
    if (w->vorbei) {
      w.reset();
    } else {
      // From here the helper's time limit no longer ends the wait; this thread must set vorbei in
      // every case, or the helper would wait forever.
      w->genommen = true;
    }
  }
  if (!w || !passt) {
    melden("annahme-abgelehnt " + sitzung);
    JsonRahmen::schreiben(*kanal, json::Objekt{{"ok", false}});
    if (w) {
      // Written before the helper's thread is woken, since that thread closes the channel when it
      // returns.
      JsonRahmen::schreiben(*w->helfer, json::Objekt{{"ok", false}, {"grund", "abgelehnt"}});
      std::lock_guard wl(w->sperre);
      w->vorbei = true;
      w->signal.notify_all();
    }
    return;
  }
  // The helper's answer goes first, so no byte of the host's reaches it before.
  const bool ok = JsonRahmen::schreiben(*w->helfer, json::Objekt{{"ok", true}}) &&
                  JsonRahmen::schreiben(*kanal, json::Objekt{{"ok", true}});
  {
    std::lock_guard wl(w->sperre);
    if (ok) w->gast = kanal;
    w->vorbei = true;
    w->signal.notify_all();
  }
  if (!ok) {
    w->helfer->schliessen();
    return;
  }
  melden("verbunden " + sitzung);
  // Host to helper runs here; the helper's thread carries the other direction.
  weiterleiten(*kanal, *w->helfer);
}

// Copies until reading or writing fails, then closes both channels, which also ends the loop of
// the opposite direction.
void Ersatzrelais::weiterleiten(Kanal& von, Kanal& nach) {
  while (auto d = von.lesenTeil(stueck, std::nullopt)) {
    if (!nach.schreiben(*d)) break;
  }
  von.schliessen();
  nach.schliessen();
}

bool Ersatzrelais::anRegistrierung(const Registrierung& r, const Daten& bytes) {
  // The registration's reader answers pings while others send calls.
  std::lock_guard lock(*r.schreiben);
  return r.kanal->schreiben(bytes);
}

// Hands out copies that share channel and write lock, so callers can write or close without
// holding sperre_.
std::vector<Ersatzrelais::Registrierung> Ersatzrelais::alleRegistrierungen() const {
  std::lock_guard lock(sperre_);
  std::vector<Registrierung> alle;
  for (const auto& [id, r] : registrierungen_) alle.push_back(r);
  return alle;
}

void Ersatzrelais::stumm(bool an) {
  std::lock_guard lock(sperre_);
  stumm_ = an;
}
void Ersatzrelais::ablehnen(std::optional<std::string> grund) {
  std::lock_guard lock(sperre_);
  ablehnen_ = std::move(grund);
}
void Ersatzrelais::kaputt(bool an) {
  std::lock_guard lock(sperre_);
  kaputt_ = an;
}
void Ersatzrelais::annahmeAblehnen(bool an) {
  std::lock_guard lock(sperre_);
  annahmeAblehnen_ = an;
}

int Ersatzrelais::trennen() {
  const auto alle = alleRegistrierungen();
  for (const auto& r : alle) r.kanal->schliessen();
  return static_cast<int>(alle.size());
}

int Ersatzrelais::senden(const json::Objekt& r) {
  return sendenRoh(rahmen(r));
}

// Sends the bytes unchecked to each registered host and returns how many writes succeeded.
int Ersatzrelais::sendenRoh(const Daten& bytes) {
  int n = 0;
  for (const auto& r : alleRegistrierungen()) n += anRegistrierung(r, bytes) ? 1 : 0;
  return n;
}

// Takes sperre_ itself, so it must be called without it. The callback runs after the lock is
// released and may therefore query the relay.
void Ersatzrelais::melden(const std::string& zeile) {
  {
    std::lock_guard lock(sperre_);
    ereignisse_.push_back(zeile);
  }
  neu_.notify_all();
  if (e_.ereignis) e_.ereignis(zeile);
}

std::vector<std::string> Ersatzrelais::ereignisse() const {
  std::lock_guard lock(sperre_);
  return ereignisse_;
}

// Matches the start of a line, and lines already recorded count too. Pass the number of events
// seen so far as `ab` to wait for a new one; a value past the end is cut to the list's size.
bool Ersatzrelais::warteAuf(const std::string& anfang, std::chrono::milliseconds zeit, std::size_t ab) const {
  std::unique_lock lock(sperre_);
  return neu_.wait_for(lock, zeit, [&] {
    return std::any_of(ereignisse_.begin() + static_cast<std::ptrdiff_t>(std::min(ab, ereignisse_.size())),
                       ereignisse_.end(), [&](const std::string& z) { return z.rfind(anfang, 0) == 0; });
  });
}

std::size_t Ersatzrelais::anzahl(const std::string& anfang) const {
  std::lock_guard lock(sperre_);
  return static_cast<std::size_t>(std::count_if(
      ereignisse_.begin(), ereignisse_.end(), [&](const std::string& z) { return z.rfind(anfang, 0) == 0; }));
}

json::Objekt Ersatzrelais::letzteAnmeldung() const {
  std::lock_guard lock(sperre_);
  return letzteAnmeldung_;
}

std::vector<std::string> Ersatzrelais::angemeldet() const {
  std::lock_guard lock(sperre_);
  std::vector<std::string> ids;
  for (const auto& [id, r] : registrierungen_) ids.push_back(id);
  return ids;
}

}  // namespace vok::test
