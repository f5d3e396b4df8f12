#pragma once
// Loopback fixtures: a listener on 127.0.0.1 with an ephemeral port, and a
// connected pair of a started Kanal and the raw peer socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "basis/Fd.h"
#include "netz/Kanal.h"

namespace vok::test {

class Hoerer {
 public:
  Hoerer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int ein = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &ein, sizeof ein);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_.get(), 16);
    socklen_t l = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t port() const { return port_; }
  Fd annehmen() { return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  // A plain blocking client socket connected to the listener.
  Fd anrufen() const {
    Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return c;
  }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// A started accepted Kanal and the blocking peer socket at the other end.
inline std::pair<std::shared_ptr<Kanal>, Fd> kanalPaar() {
  Hoerer h;
  Fd gegenueber = h.anrufen();
  auto kanal = std::make_shared<Kanal>(h.annehmen());
  kanal->starten(std::chrono::seconds(2));
  return {kanal, std::move(gegenueber)};
}

inline bool allesSchreiben(int fd, const void* daten, std::size_t groesse) {
  const auto* p = static_cast<const char*>(daten);
  while (groesse > 0) {
    const auto r = ::send(fd, p, groesse, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    groesse -= static_cast<std::size_t>(r);
  }
  return true;
}

inline bool allesLesen(int fd, void* ziel, std::size_t groesse) {
  auto* p = static_cast<char*>(ziel);
  while (groesse > 0) {
    const auto r = ::recv(fd, p, groesse, 0);
    if (r <= 0) return false;
    p += r;
    groesse -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace vok::test
