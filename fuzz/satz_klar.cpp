// Record reader (klar records): every stream ends in records or a closed
// connection, never in a crash, a hang or an allocation beyond the input.

#include "Socketpaar.h"
#include "netz/Verbindung.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > vok::fuzz::groessteEingabe) return 0;
  auto kanal = vok::fuzz::kanalMit(daten, groesse);
  if (!kanal) return 0;
  vok::Verbindung v(kanal, false);
  while (v.lesen(std::chrono::seconds(1))) {
  }
  return 0;
}
