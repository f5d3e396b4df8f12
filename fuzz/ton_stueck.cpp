// A kind-60 payload from the helper through the session's sound core (with
// the tests' recording fake): every payload plays size / 2 samples within
// full scale, whatever its length or content.

#include <cstddef>
#include <cstdint>

#include "FalscheTonanlage.h"
#include "sitzung/Ton.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 65536) return 0;
  FalscheTonanlage anlage;
  {
    vok::Ton ton(anlage, [](vok::Art, vok::Daten) { return true; });
    ton.abspielen(vok::Daten(daten, daten + groesse));
  }
  const auto gespielt = anlage.gespielt();
  if (gespielt.size() != (groesse >= 2 ? groesse / 2 : 0)) __builtin_trap();
  for (float x : gespielt)
    if (!(x >= -1.0f && x < 1.0f)) __builtin_trap();
  return 0;
}
