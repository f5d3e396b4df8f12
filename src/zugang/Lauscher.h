#pragma once
// The home-network listener: accepts TCP connections and gives each one a
// thread of its own, on which the channel is started (12 s) and handed to
// the service.
//
// Lifecycle: starten() binds and starts the accepting thread "vok.lauscher".
// The destructor stops accepting, closes every connection's channel (which
// ends handshakes and sessions on it) and joins the connection threads; a
// callback still blocked elsewhere (a consent question) delays it.
// Threads: the callback runs on the connection's own thread and may block
// for the whole session.

#include <cstdint>
#include <functional>
#include <memory>

#include "netz/Kanal.h"

namespace vok {

class Lauscher {
 public:
  using Neu = std::function<void(std::shared_ptr<Kanal>)>;
  // Connections beyond this many at once are closed at once, so a flood of
  // idle connections cannot exhaust threads.
  static constexpr int maxVerbindungen = 1000;

  // All interfaces (IPv6 with IPv4 mapped where available), this port (0: any free one).
  // None when the socket cannot be bound.
  static std::unique_ptr<Lauscher> starten(std::uint16_t port, Neu neu);
  ~Lauscher();
  Lauscher(const Lauscher&) = delete;
  Lauscher& operator=(const Lauscher&) = delete;

  std::uint16_t port() const;
  int verbindungen() const;

  struct Innen;
  explicit Lauscher(std::unique_ptr<Innen> innen);

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace vok
