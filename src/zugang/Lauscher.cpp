#include "zugang/Lauscher.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Wecker.h"

namespace vok {

struct Lauscher::Innen {
  Fd sock;
  Wecker wecker;
  std::uint16_t port = 0;
  Neu neu;
  Faden annehmer;

  struct Arbeit {
    Faden faden;
    std::weak_ptr<Kanal> kanal;
  };
  mutable std::mutex sperre;
  std::list<Arbeit> faeden;

  // Joins connection threads that have ended; returns how many still run.
  int aufraeumen() {
    std::list<Arbeit> fertige;
    int laufend = 0;
    {
      std::lock_guard lock(sperre);
      for (auto it = faeden.begin(); it != faeden.end();) {
        if (it->faden.fertig()) {
          fertige.splice(fertige.end(), faeden, it++);
        } else {
          ++laufend;
          ++it;
        }
      }
    }
    return laufend;  // the finished ones are joined as `fertige` goes
  }

  void annehmen() {
    for (;;) {
      pollfd p[2] = {{sock.get(), POLLIN, 0}, {wecker.fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      Fd verbunden(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!verbunden.gueltig()) {
        // Out of descriptors or a connection reset before accept: try again shortly.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (aufraeumen() >= maxVerbindungen) continue;  // dropped: closes at once
      auto kanal = std::make_shared<Kanal>(std::move(verbunden));
      Faden faden;
      // No thread to be had: this connection is dropped, the host goes on.
      if (!faden.starten("vok.verbindung", [this, kanal](std::stop_token) {
            if (kanal->starten(Kanal::startZeit)) neu(kanal);
          }))
        continue;
      std::lock_guard lock(sperre);
      faeden.push_back(Arbeit{std::move(faden), kanal});
    }
  }
};

Lauscher::Lauscher(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}

std::unique_ptr<Lauscher> Lauscher::starten(std::uint16_t port, Neu neu) {
  auto innen = std::make_unique<Innen>();
  innen->neu = std::move(neu);
  const int ja = 1;
  Fd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    s = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.gueltig()) return nullptr;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
  }
  if (::listen(s.get(), 128) != 0) return nullptr;
  sockaddr_storage gebunden{};
  socklen_t laenge = sizeof gebunden;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&gebunden), &laenge);
  innen->port = ntohs(gebunden.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&gebunden)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&gebunden)->sin_port);
  if (!innen->wecker.gueltig()) return nullptr;
  innen->sock = std::move(s);
  auto* roh = innen.get();
  if (!innen->annehmer.starten("vok.lauscher", [roh](std::stop_token) { roh->annehmen(); })) return nullptr;
  return std::make_unique<Lauscher>(std::move(innen));
}

Lauscher::~Lauscher() {
  innen_->wecker.wecken();
  innen_->annehmer.warten();
  std::list<Innen::Arbeit> faeden;
  {
    std::lock_guard lock(innen_->sperre);
    faeden.swap(innen_->faeden);
  }
  // Ends what the connection threads wait for (a handshake read, a session);
  // they are joined as `faeden` goes.
  for (auto& f : faeden)
    if (auto k = f.kanal.lock()) k->schliessen();
}

std::uint16_t Lauscher::port() const {
  return innen_->port;
}

int Lauscher::verbindungen() const {
  std::lock_guard lock(innen_->sperre);
  int n = 0;
  for (const auto& f : innen_->faeden) n += f.faden.fertig() ? 0 : 1;
  return n;
}

}  // namespace vok
