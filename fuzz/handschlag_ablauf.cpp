// The listener's pre-login path: bytes in arbitrary pieces through the
// incremental record reader into the handshake state machine, as the event
// loop feeds them. The first byte picks the piece size; the rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "netz/HandschlagAblauf.h"
#include "netz/SatzLeser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse < 1) return 0;
  const std::size_t stueck = 1 + daten[0] % 64;
  vok::Fehlversuche fehler;
  vok::HandschlagAblauf ablauf(false);
  vok::SatzLeser leser(vok::HandschlagAblauf::vorLoginGroesste);
  const auto werte = [] {
    vok::HandschlagWerte w;
    w.id = "123456789";
    w.passwort = "abc123";
    w.erlaubt = true;
    return w;
  };
  bool schluessel = false;
  std::size_t i = 1;
  while (i < groesse) {
    const std::size_t platz = leser.platz();
    if (platz == 0) {
      // Only a waiting whole record or a broken stream leaves no room.
      if (leser.kaputt()) return 0;
      if (!leser.naechste() && !leser.kaputt()) __builtin_trap();
      continue;
    }
    const std::size_t n = std::min({platz, stueck, groesse - i});
    if (!leser.eingang({daten + i, n})) return 0;
    i += n;
    while (auto nachricht = leser.naechste()) {
      if (nachricht->inhalt.size() > static_cast<std::size_t>(vok::HandschlagAblauf::vorLoginGroesste))
        __builtin_trap();
      const auto s = ablauf.nachricht(*nachricht, werte, fehler);
      if (ablauf.schluessel() && !schluessel) {
        leser.setzeSchluessel(ablauf.schluessel()->second);
        schluessel = true;
      }
      if (s.was != vok::HandschlagAblauf::Schritt::Was::lesen) return 0;
    }
  }
  return 0;
}
