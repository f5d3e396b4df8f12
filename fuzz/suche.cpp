// The discovery responder's decision for one datagram.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zugang/Suche.h"

// Checks the discovery answer to one datagram: if there is one, it must begin with the id, the
// computer name with each "|" turned into a space, "mac" and the given port, so a name cannot add
// fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 4096) return 0;
  const vok::Suche::Quellen quellen{[] { return std::string("962872145"); }, [] { return true; },
                                    [] { return std::string("Rechner|mit|Strichen"); }};
  const auto antwort = vok::Suche::antwort(std::span(daten, groesse), quellen, 47810);
  if (antwort && antwort->find("VOKR-HIER|962872145|Rechner mit Strichen|mac|47810") != 0) __builtin_trap();
  return 0;
}
