#pragma once
// The home-network discovery responder: a helper broadcasts "VOKR-SUCHE|<id>"
// over UDP and the host that owns the ID answers "VOKR-HIER|<id>|<name>|mac|<port>"
// to the sender, so the helper learns the address and TCP port of the listener.
//
// Lifecycle: starten() binds the IPv4 UDP socket and starts the thread
// "vok.suche", owned by the object. The destructor stops that thread and
// joins it.
//
// Threads: the callbacks in Quellen are called on "vok.suche", fresh for every
// query that gets far enough to need them; they must be safe to call from that
// thread, return promptly and not throw; starten() refuses unset ones.
// Nothing is logged: a missing responder (port in use) is silent by design.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "basis/Faden.h"

namespace vok {

class Suche {
 public:
  struct Quellen {
    std::function<std::string()> id;    // the current nine-digit ID, unformatted
    std::function<bool()> erlaubt;      // remote access switched on
    std::function<std::string()> name;  // the computer's name; "" is sent as "Mac"
  };

  // Only the first pufferGroesse bytes of a datagram count, as with the receive buffer.
  static constexpr std::size_t pufferGroesse = 512;

  // Binds 0.0.0.0:udpPort (0 picks a free port) with SO_REUSEADDR and
  // SO_BROADCAST and starts answering. tcpPort is the port announced in answers.
  // None when the socket cannot be created or bound.
  static std::unique_ptr<Suche> starten(std::uint16_t udpPort, std::uint16_t tcpPort, Quellen quellen);

  // The decision for one datagram: the answer text, or none when the datagram
  // is no query for this host or access is off. Calls id(), erlaubt() and
  // name() in that order, each only when the earlier checks passed.
  static std::optional<std::string> antwort(std::span<const std::uint8_t> datagramm, const Quellen& quellen,
                                            std::uint16_t tcpPort);

  ~Suche();
  Suche(const Suche&) = delete;
  Suche& operator=(const Suche&) = delete;

  // The bound UDP port.
  std::uint16_t port() const;

 private:
  struct Innen;

 public:
  // Only starten() can make an Innen.
  explicit Suche(std::shared_ptr<Innen> innen);

 private:
  static void laufen(const Innen& innen);

  std::shared_ptr<Innen> innen_;
  Faden faden_;  // last: stopped and joined before innen_ goes
};

}  // namespace vok
