/*
 * Builds connected TCP channels inside one process, so that the benchmarks need no outside peer.
 * Hoerer opens a listening socket on a loopback port chosen by the kernel and hands out accepted
 * descriptors; paar() connects a Kanal to that port and wraps the accepted end in a second one.
 * The accepted side comes first in the returned pair.
 */
#pragma once
// A loopback TCP pair for the benchmarks: an accepted Kanal and an outgoing one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

#include "basis/Fd.h"
#include "netz/Kanal.h"

namespace vok::bench {

class Hoerer {
 public:
  Hoerer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_.get(), 64);
    // The address was bound with port 0, so the port the kernel picked has to be read back before
    // port() can report it.
    socklen_t l = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t port() const { return port_; }
  Fd annehmen() { return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

inline std::pair<std::shared_ptr<Kanal>, std::shared_ptr<Kanal>> paar() {
  Hoerer h;
  // The listener must exist before this side connects. Its backlog completes the TCP connection
  // even though annehmen() is called only afterwards, so one thread can do both.
  auto aussen = std::make_shared<Kanal>("127.0.0.1", h.port(), false);
  aussen->starten(std::chrono::seconds(2));
  auto innen = std::make_shared<Kanal>(h.annehmen());
  innen->starten(std::chrono::seconds(2));
  return {innen, aussen};
}

}  // namespace vok::bench
