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

#include "netz/Fd.h"

namespace vok {

struct Lauscher::Innen {
  Fd sock;
  Fd weckerLesen, weckerSchreiben;
  std::uint16_t port = 0;
  Neu neu;
  std::thread annehmer;

  struct Faden {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> fertig;
    std::weak_ptr<Kanal> kanal;
  };
  mutable std::mutex sperre;
  std::list<Faden> faeden;

  // Joins connection threads that have ended; returns how many still run.
  int aufraeumen() {
    std::list<Faden> fertige;
    int laufend = 0;
    {
      std::lock_guard lock(sperre);
      for (auto it = faeden.begin(); it != faeden.end();) {
        if (it->fertig->load()) {
          fertige.splice(fertige.end(), faeden, it++);
        } else {
          ++laufend;
          ++it;
        }
      }
    }
    for (auto& f : fertige) f.t.join();
    return laufend;
  }

  void annehmen() {
    pthread_setname_np(pthread_self(), "vok.lauscher");
    for (;;) {
      pollfd p[2] = {{sock.get(), POLLIN, 0}, {weckerLesen.get(), POLLIN, 0}};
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
      auto fertig = std::make_shared<std::atomic<bool>>(false);
      auto kanal = std::make_shared<Kanal>(std::move(verbunden));
      std::thread faden;
      try {
        faden = std::thread([this, kanal, fertig] {
          pthread_setname_np(pthread_self(), "vok.verbindung");
          if (kanal->starten(Kanal::startZeit)) neu(kanal);
          fertig->store(true);
        });
      } catch (const std::system_error&) {
        continue;  // no thread to be had: this connection is dropped, the host goes on
      }
      std::lock_guard lock(sperre);
      faeden.push_back(Faden{std::move(faden), fertig, kanal});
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
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return nullptr;
  innen->weckerLesen = Fd(rohr[0]);
  innen->weckerSchreiben = Fd(rohr[1]);
  innen->sock = std::move(s);
  auto* roh = innen.get();
  innen->annehmer = std::thread([roh] { roh->annehmen(); });
  return std::make_unique<Lauscher>(std::move(innen));
}

Lauscher::~Lauscher() {
  const char x = 1;
  [[maybe_unused]] auto n = ::write(innen_->weckerSchreiben.get(), &x, 1);
  innen_->annehmer.join();
  std::list<Innen::Faden> faeden;
  {
    std::lock_guard lock(innen_->sperre);
    faeden.swap(innen_->faeden);
  }
  // Ends what the connection threads wait for (a handshake read, a session).
  for (auto& f : faeden)
    if (auto k = f.kanal.lock()) k->schliessen();
  for (auto& f : faeden) {
    // The last owner of the service may be a connection thread itself.
    if (f.t.get_id() == std::this_thread::get_id()) {
      f.t.detach();
    } else {
      f.t.join();
    }
  }
}

std::uint16_t Lauscher::port() const {
  return innen_->port;
}

int Lauscher::verbindungen() const {
  std::lock_guard lock(innen_->sperre);
  int n = 0;
  for (const auto& f : innen_->faeden) n += f.fertig->load() ? 0 : 1;
  return n;
}

}  // namespace vok
