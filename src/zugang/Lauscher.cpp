#include "zugang/Lauscher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Wecker.h"
#include "netz/Handschlag.h"
#include "netz/SatzLeser.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;
using Was = HandschlagAblauf::Schritt::Was;

// A refused helper gets this long to read the refusal before the socket goes.
constexpr auto abschiedsZeit = std::chrono::seconds(2);
constexpr std::size_t lesePuffer = 16 * 1024;
// Connections a flood can queue up before the loop accepts them; the kernel
// caps it at net.core.somaxconn (4096 by default). A queue that overflows
// drops a real helper's connect, which the helper's kernel retries only a
// second later.
constexpr int warteschlange = 4096;
// Accepted per wake-up before the handshakes get their turn again.
constexpr int jeRunde = 64;

// IPv4 by address, IPv6 by its /64: one subscriber usually holds a whole /64.
std::string quelleVon(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      ::inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      in6_addr netz = a6.sin6_addr;
      std::fill(netz.s6_addr + 8, netz.s6_addr + 16, std::uint8_t{0});
      ::inet_ntop(AF_INET6, &netz, text, sizeof text);
    }
  } else if (a.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
  }
  return text;
}

Fd reserve() {
  return Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

struct Lauscher::Innen {
  // One handshake in progress; lives on the loop only.
  struct Vorgang {
    Fd fd;
    std::uint32_t nummer = 0;
    std::string quelle;
    HandschlagAblauf ablauf{false};
    SatzLeser leser{HandschlagAblauf::vorLoginGroesste};
    Daten aus;
    std::size_t gesendet = 0;
    std::optional<Daten> kAus;
    std::uint64_t zAus = 0;
    bool abschied = false;  // refusal queued: read nothing more, close once it has left
    bool schreibtWartend = false;
    Uhr::time_point beginn;
    Uhr::time_point bis;
    std::list<int>::iterator stelle;  // in `alter`
  };

  Fd sock;
  Fd epoll;
  Fd ersatz;
  Wecker wecker;
  std::uint16_t port = 0;
  Werte werte;
  Fehlversuche* fehler = nullptr;
  Angemeldet angemeldet;
  Grenzen grenzen;
  Faden schleifenFaden;

  // The loop's own state.
  std::unordered_map<int, std::unique_ptr<Vorgang>> vorgaenge;
  std::list<int> alter;  // the same fds, oldest first
  std::set<std::pair<Uhr::time_point, int>> fristen;
  std::unordered_map<std::string, std::vector<int>> jeQuelle;  // oldest first
  std::uint32_t naechsteNummer = 0;
  std::size_t hochwasser = 0;  // most handshakes at once since the heap was last trimmed
  std::atomic<int> wartend{0};

  struct Arbeit {
    Faden faden;
    std::weak_ptr<Verbindung> verbindung;
  };
  mutable std::mutex sperre;
  std::list<Arbeit> faeden;

  static std::uint64_t schluessel(const Vorgang& v) {
    return (std::uint64_t{v.nummer} << 32) | static_cast<std::uint32_t>(v.fd.get());
  }

  // Joins admitted threads that have ended; returns how many still run.
  int aufraeumen() {
    std::list<Arbeit> fertige;
    int laufend = 0;
    std::lock_guard lock(sperre);
    for (auto it = faeden.begin(); it != faeden.end();) {
      if (it->faden.fertig()) {
        fertige.splice(fertige.end(), faeden, it++);
      } else {
        ++laufend;
        ++it;
      }
    }
    return laufend;  // the finished ones are joined as `fertige` goes
  }

  void entfernen(Vorgang& v) {
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, v.fd.get(), nullptr);
    fristen.erase({v.bis, v.fd.get()});
    if (auto q = jeQuelle.find(v.quelle); q != jeQuelle.end()) {
      std::erase(q->second, v.fd.get());
      if (q->second.empty()) jeQuelle.erase(q);
    }
    alter.erase(v.stelle);
  }

  // Forgets the handshake and gives its descriptor back to the caller.
  Fd herausnehmen(int fd) {
    auto it = vorgaenge.find(fd);
    entfernen(*it->second);
    auto v = std::move(it->second);
    vorgaenge.erase(it);
    wartend = static_cast<int>(vorgaenge.size());
    return std::move(v->fd);
  }

  void schliessen(int fd) { herausnehmen(fd); }

  void fristSetzen(Vorgang& v, Uhr::time_point bis) {
    fristen.erase({v.bis, v.fd.get()});
    v.bis = bis;
    fristen.insert({v.bis, v.fd.get()});
  }

  void beobachten(Vorgang& v, bool schreiben) {
    if (v.schreibtWartend == schreiben) return;
    epoll_event e{};
    e.events = schreiben ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    e.data.u64 = schluessel(v);
    ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, v.fd.get(), &e);
    v.schreibtWartend = schreiben;
  }

  // Writes what is queued; false when the connection is gone.
  bool raus(Vorgang& v) {
    while (v.gesendet < v.aus.size()) {
      const auto n = ::send(v.fd.get(), v.aus.data() + v.gesendet, v.aus.size() - v.gesendet, MSG_NOSIGNAL);
      if (n > 0) {
        v.gesendet += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        beobachten(v, true);
        return true;
      } else {
        return false;
      }
    }
    v.aus.clear();
    v.gesendet = 0;
    beobachten(v, false);
    // The refusal has left: no more writing, and the peer's close ends it.
    if (v.abschied) ::shutdown(v.fd.get(), SHUT_WR);
    return true;
  }

  void einreihen(Vorgang& v, Art art, const Daten& inhalt) {
    Daten satz;
    if (v.kAus) {
      auto s = Satz::versiegeln(*v.kAus, v.zAus++, art, inhalt);
      if (s) satz = std::move(*s);
    } else {
      satz = Satz::klar(art, inhalt);
    }
    v.aus.insert(v.aus.end(), satz.begin(), satz.end());
  }

  // Waiting handshakes at most: never so many that running out of
  // descriptors (the limit may be lowered while the host runs) hits newcomers
  // before the oldest-first rule does.
  int obergrenze() const {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return grenzen.hoechstens;
    const auto anteil = static_cast<int>(std::min<rlim_t>(r.rlim_cur / 4 * 3, INT_MAX));
    return std::max(1, std::min(grenzen.hoechstens, anteil));
  }

  void annehmen() {
    const int grenze = obergrenze();
    // A bounded round, so a flood of connects cannot starve the handshakes.
    for (int runde = 0; runde < jeRunde; ++runde) {
      sockaddr_storage adresse{};
      socklen_t laenge = sizeof adresse;
      Fd neu(::accept4(sock.get(), reinterpret_cast<sockaddr*>(&adresse), &laenge,
                       SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!neu.gueltig()) {
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: the reserve makes room to take the newcomer
          // off the queue and close it, so the loop does not spin on it.
          ersatz = Fd();
          Fd weg(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
          weg = Fd();
          ersatz = reserve();
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        return;  // EAGAIN, or nothing to be done now
      }
      aufnehmen(std::move(neu), quelleVon(adresse), grenze);
    }
  }

  void aufnehmen(Fd neu, std::string quelle, int grenze) {
    const auto jetzt = Uhr::now();
    if (auto q = jeQuelle.find(quelle);
        q != jeQuelle.end() && static_cast<int>(q->second.size()) >= grenzen.jeQuelle) {
      // The source is at its share. Its oldest handshake makes way only once
      // it had time to finish; until then the newcomer goes before it cost a
      // key pair, so re-opening at once gains an address nothing.
      const int aeltester = q->second.front();
      if (jetzt - vorgaenge.at(aeltester)->beginn < grenzen.schonzeit) return;
      schliessen(aeltester);
    }
    // Full: the oldest handshake goes. A real helper answers its hello
    // within milliseconds, long before a flood has made it the oldest.
    while (!alter.empty() && static_cast<int>(vorgaenge.size()) >= grenze) schliessen(alter.front());

    auto v = std::make_unique<Vorgang>();
    v->fd = std::move(neu);
    v->nummer = ++naechsteNummer;
    v->quelle = std::move(quelle);
    const int fd = v->fd.get();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = schluessel(*v);
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &e) != 0) return;
    jeQuelle[v->quelle].push_back(fd);
    v->stelle = alter.insert(alter.end(), fd);
    v->beginn = jetzt;
    v->bis = jetzt + grenzen.frist;
    fristen.insert({v->bis, fd});
    Vorgang& ref = *v;
    vorgaenge.emplace(fd, std::move(v));
    wartend = static_cast<int>(vorgaenge.size());
    hochwasser = std::max(hochwasser, vorgaenge.size());
    einreihen(ref, Art::hallo, ref.ablauf.hallo(werte()));
    if (!raus(ref)) schliessen(fd);
  }

  void bearbeiten(int fd, std::uint32_t ereignisse) {
    Vorgang& v = *vorgaenge.at(fd);
    if ((ereignisse & EPOLLOUT) != 0 && !raus(v)) return schliessen(fd);
    if ((ereignisse & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) return;
    std::uint8_t puffer[lesePuffer];
    for (;;) {
      if (v.abschied) {
        // Whatever else the refused helper sends is read and dropped, so the
        // close does not reset the connection before the refusal arrived.
        const auto n = ::recv(fd, puffer, sizeof puffer, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return schliessen(fd);
      }
      while (auto nachricht = v.leser.naechste()) {
        if (!schritt(v, *nachricht)) return;
      }
      const std::size_t platz = v.leser.platz();
      if (v.leser.kaputt() || platz == 0) return schliessen(fd);
      const auto n = ::recv(fd, puffer, std::min(platz, sizeof puffer), 0);
      if (n > 0) {
        if (!v.leser.eingang(std::span<const std::uint8_t>(puffer, static_cast<std::size_t>(n))))
          return schliessen(fd);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return schliessen(fd);
    }
  }

  // One record of the helper; false when the handshake left the loop's reading.
  bool schritt(Vorgang& v, const Nachricht& nachricht) {
    auto s = v.ablauf.nachricht(nachricht, werte, *fehler);
    if (v.ablauf.schluessel() && !v.kAus) {
      v.kAus = v.ablauf.schluessel()->first;
      v.leser.setzeSchluessel(v.ablauf.schluessel()->second);
    }
    switch (s.was) {
      case Was::lesen:
        return true;
      case Was::ablehnen:
        einreihen(v, Art::antwort, Handschlag::ablehnung(s.grund));
        v.abschied = true;
        fristSetzen(v, std::min(v.bis, Uhr::now() + abschiedsZeit));
        if (!raus(v)) schliessen(v.fd.get());
        return false;
      case Was::angemeldet:
        uebergeben(v, std::move(*s.anmeldung));
        return false;
      case Was::ausweis:  // identity tokens are honoured only through the relay
      case Was::schliessen:
        schliessen(v.fd.get());
        return false;
    }
    return false;
  }

  void uebergeben(Vorgang& v, Anmeldung anmeldung) {
    // The helper answered the hello, so it has left; anything else still
    // queued would be a fault of ours: the connection is dropped.
    const bool sauber = v.aus.empty();
    const auto ein = v.ablauf.schluessel() ? std::optional(v.ablauf.schluessel()->second) : std::nullopt;
    const auto kAus = v.kAus;
    const auto gelesen = v.leser.zaehler();
    Daten rest = std::move(v.leser).rest();
    Fd fd = herausnehmen(v.fd.get());
    if (!sauber) return;
    auto kanal = std::make_shared<Kanal>(std::move(fd), std::move(rest));
    auto verbindung = std::make_shared<Verbindung>(kanal, false);
    if (kAus && ein) verbindung->verschluesseln(*kAus, *ein, gelesen);
    if (aufraeumen() >= grenzen.sitzungen) return Handschlag::ablehnen(verbindung, "belegt");
    Faden faden;
    const bool gestartet = faden.starten(
        "vok.verbindung", [this, kanal, verbindung, anmeldung = std::move(anmeldung)](std::stop_token) {
          // An accepted socket only has to be found free of errors.
          if (kanal->starten(Kanal::startZeit)) angemeldet(verbindung, anmeldung);
        });
    // No thread to be had: this helper is told the host is busy, the host goes on.
    if (!gestartet) return Handschlag::ablehnen(verbindung, "belegt");
    std::lock_guard lock(sperre);
    faeden.push_back(Arbeit{std::move(faden), verbindung});
  }

  void abgelaufene() {
    const auto jetzt = Uhr::now();
    while (!fristen.empty() && fristen.begin()->first <= jetzt) schliessen(fristen.begin()->second);
  }

  void schleife() {
    epoll_event ereignisse[64];
    for (;;) {
      int warten = -1;
      if (!fristen.empty()) {
        const auto bis = fristen.begin()->first - Uhr::now();
        warten = static_cast<int>(
            std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(bis).count(), 0, 60'000));
      }
      const int n = ::epoll_wait(epoll.get(), ereignisse, 64, warten);
      if (n < 0 && errno != EINTR) return;
      bool neue = false;
      for (int i = 0; i < n; ++i) {
        const auto k = ereignisse[i].data.u64;
        if (k == 0) return;  // the Wecker
        if (k == 1) {
          neue = true;
          continue;
        }
        const int fd = static_cast<int>(k & 0xffffffffU);
        auto it = vorgaenge.find(fd);
        // A descriptor closed earlier in this round may already be another connection.
        if (it == vorgaenge.end() || schluessel(*it->second) != k) continue;
        bearbeiten(fd, ereignisse[i].events);
      }
      // Accepting last, so no fd closed above is reused within the round.
      if (neue) annehmen();
      abgelaufene();
      // A flood leaves the heap grown by a few KiB for every handshake it
      // held at once; once the last one has gone, that goes back.
      if (vorgaenge.empty() && hochwasser >= 64) {
        ::malloc_trim(0);
        hochwasser = 0;
      }
    }
  }
};

Lauscher::Lauscher(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

std::unique_ptr<Lauscher> Lauscher::starten(std::uint16_t port, Werte werte, Fehlversuche& fehler,
                                            Angemeldet angemeldet) {
  return starten(port, std::move(werte), fehler, std::move(angemeldet), Grenzen{});
}

std::unique_ptr<Lauscher> Lauscher::starten(std::uint16_t port, Werte werte, Fehlversuche& fehler,
                                            Angemeldet angemeldet, Grenzen grenzen) {
  auto innen = std::make_unique<Innen>();
  innen->werte = std::move(werte);
  innen->fehler = &fehler;
  innen->angemeldet = std::move(angemeldet);
  innen->grenzen = grenzen;
  const int ja = 1;
  Fd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.gueltig()) {
    const int nein = 0;
    ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &nein, sizeof nein);
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) s = Fd();
  }
  if (!s.gueltig()) {
    // No IPv6 on this machine: IPv4 alone.
    s = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.gueltig()) return nullptr;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
  }
  if (::listen(s.get(), warteschlange) != 0) return nullptr;
  sockaddr_storage gebunden{};
  socklen_t laenge = sizeof gebunden;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&gebunden), &laenge);
  innen->port = ntohs(gebunden.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&gebunden)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&gebunden)->sin_port);
  innen->epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
  innen->ersatz = reserve();
  if (!innen->wecker.gueltig() || !innen->epoll.gueltig()) return nullptr;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = 0;
  if (::epoll_ctl(innen->epoll.get(), EPOLL_CTL_ADD, innen->wecker.fd(), &e) != 0) return nullptr;
  e.data.u64 = 1;
  if (::epoll_ctl(innen->epoll.get(), EPOLL_CTL_ADD, s.get(), &e) != 0) return nullptr;
  innen->sock = std::move(s);
  auto* roh = innen.get();
  if (!innen->schleifenFaden.starten("vok.lauscher", [roh](std::stop_token) { roh->schleife(); }))
    return nullptr;
  return std::make_unique<Lauscher>(std::move(innen));
}

Lauscher::~Lauscher() {
  innen_->wecker.wecken();
  innen_->schleifenFaden.warten();
  innen_->vorgaenge.clear();
  std::list<Innen::Arbeit> faeden;
  {
    std::lock_guard lock(innen_->sperre);
    faeden.swap(innen_->faeden);
  }
  // Ends what the connection threads wait for (a session); they are joined
  // as `faeden` goes.
  for (auto& f : faeden)
    if (auto v = f.verbindung.lock()) v->schliessen();
}

std::uint16_t Lauscher::port() const {
  return innen_->port;
}

int Lauscher::wartende() const {
  return innen_->wartend.load();
}

int Lauscher::verbindungen() const {
  std::lock_guard lock(innen_->sperre);
  int n = 0;
  for (const auto& f : innen_->faeden) n += f.faden.fertig() ? 0 : 1;
  return n;
}

}  // namespace vok
