#pragma once
// Feeds fuzz input to a reader as the byte stream of a peer: one end of a
// socketpair becomes an accepted Kanal, the other receives the input and is
// shut for writing, so every read ends at the end of the input.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "basis/Fd.h"
#include "netz/Kanal.h"

namespace vok::fuzz {

constexpr std::size_t groessteEingabe = 64 * 1024;

inline std::shared_ptr<Kanal> kanalMit(const std::uint8_t* daten, std::size_t groesse) {
  int paar[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) return nullptr;
  Fd schreiber(paar[1]);
  const int puffer = 1 << 20;
  ::setsockopt(schreiber.get(), SOL_SOCKET, SO_SNDBUF, &puffer, sizeof puffer);
  std::size_t fertig = 0;
  while (fertig < groesse) {
    const auto r = ::send(schreiber.get(), daten + fertig, groesse - fertig, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r <= 0) break;
    fertig += static_cast<std::size_t>(r);
  }
  ::shutdown(schreiber.get(), SHUT_WR);
  auto kanal = std::make_shared<Kanal>(Fd(paar[0]));
  if (!kanal->starten(std::chrono::seconds(1))) return nullptr;
  return kanal;
}

}  // namespace vok::fuzz
