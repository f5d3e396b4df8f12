// JSON frame reader: bad lengths give nothing, bad JSON an empty object.

#include "Socketpaar.h"
#include "netz/JsonRahmen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > vok::fuzz::groessteEingabe) return 0;
  auto kanal = vok::fuzz::kanalMit(daten, groesse);
  if (!kanal) return 0;
  while (kanal->offen()) {
    const auto o = vok::JsonRahmen::lesen(*kanal, std::chrono::seconds(1));
    if (!o) break;
    if (!o->is_object()) __builtin_trap();
  }
  return 0;
}
