#pragma once
// The home-network listener. Helpers that have not logged in cost no thread:
// one event loop ("vok.lauscher") accepts them and runs every handshake
// (HandschlagAblauf) until its verdict, under limits in the manner of an SSH
// server's pre-authentication rules:
//   - one deadline from accept to verdict (Handschlag::frist), however the
//     bytes trickle in;
//   - records before the login capped at HandschlagAblauf::vorLoginGroesste;
//   - at most `jeQuelle` handshakes per source address (IPv6: per /64). A
//     newcomer beyond it is closed before any work while the source's oldest
//     handshake is younger than `schonzeit`; after that the oldest makes way,
//     so one address cannot churn handshakes faster than its share per
//     `schonzeit`, and a helper behind an attacker's address that stopped
//     opening still gets in;
//   - at most `hoechstens` handshakes in all (and never more than three
//     quarters of the descriptor limit): each newcomer beyond closes the
//     oldest waiting handshake. Every connection that comes through gets its
//     hello, and a handshake finishing before that many newer ones arrived
//     is never pushed out, however fast a flood re-opens what was dropped;
//   - out of descriptors: the newcomer is closed (a reserve descriptor makes
//     room to accept and close it), the host goes on.
// None of these drops counts as a failed password. Admitted helpers get a
// thread of their own ("vok.verbindung", at most `sitzungen` at once; more are
// refused "belegt"), on which `angemeldet` may block for the whole session.
//
// Lifecycle: starten() binds and starts the loop. The destructor stops it,
// closes every waiting handshake and every admitted connection's channel and
// joins their threads; a callback still blocked elsewhere (a consent
// question) delays it.
// Threads: `werte` runs on the loop (at the hello and at the login) and must
// not block: it reads values the service already holds. The Fehlversuche is
// shared with other acceptors and must outlive the listener.

#include <cstdint>
#include <functional>
#include <memory>

#include "netz/Anmeldung.h"
#include "netz/Fehlversuche.h"
#include "netz/Handschlag.h"
#include "netz/HandschlagAblauf.h"
#include "netz/Verbindung.h"

namespace vok {

class Lauscher {
 public:
  using Werte = std::function<HandschlagWerte()>;
  using Angemeldet = std::function<void(std::shared_ptr<Verbindung>, Anmeldung)>;

  struct Grenzen {
    int jeQuelle = 10;
    Kanal::Dauer schonzeit = std::chrono::milliseconds(100);
    int hoechstens = 1024;
    int sitzungen = 8;
    Kanal::Dauer frist = Handschlag::frist;
  };

  // All interfaces (IPv6 with IPv4 mapped where available), this port (0: any
  // free one). None when the socket cannot be bound or the loop not started.
  static std::unique_ptr<Lauscher> starten(std::uint16_t port, Werte werte, Fehlversuche& fehler,
                                           Angemeldet angemeldet);
  static std::unique_ptr<Lauscher> starten(std::uint16_t port, Werte werte, Fehlversuche& fehler,
                                           Angemeldet angemeldet, Grenzen grenzen);
  ~Lauscher();
  Lauscher(const Lauscher&) = delete;
  Lauscher& operator=(const Lauscher&) = delete;

  std::uint16_t port() const;
  // Handshakes waiting for their verdict.
  int wartende() const;
  // Admitted connections whose thread still runs.
  int verbindungen() const;

  struct Innen;
  explicit Lauscher(std::unique_ptr<Innen> innen);

 private:
  std::unique_ptr<Innen> innen_;
};

}  // namespace vok
