// The session's dispatcher with one message of the helper: settings JSON,
// pointer and key input, clipboard and chat text, pings, unknown kinds.
// Input: first byte the kind, the rest the payload. The platform is the
// tests' fake, so nothing reaches a real desktop.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "FalschePlattform.h"
#include "sitzung/Sitzung.h"

namespace {

struct Umgebung {
  Umgebung() {
    int paar[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) __builtin_trap();
    host = std::make_shared<vok::Kanal>(vok::Fd(paar[0]));
    gegenueber = vok::Fd(paar[1]);
    host->starten(std::chrono::seconds(1));
  }
  FalschePlattform plattform;
  std::shared_ptr<vok::Kanal> host;
  vok::Fd gegenueber;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse < 1 || groesse > 64 * 1024) return 0;
  static Umgebung u;
  // A connection per input keeps queued pongs from piling up across inputs.
  auto v = std::make_shared<vok::Verbindung>(u.host, false);
  vok::Sitzung s(v, "Fuzz", {}, u.plattform);
  s.verarbeiten(static_cast<vok::Art>(daten[0]), vok::Daten(daten + 1, daten + groesse));
  const auto& vorgabe = s.vorgaben();
  if (vorgabe.fps() < 2 || vorgabe.fps() > 30 || vorgabe.monitor() != 0) __builtin_trap();
  return 0;
}
