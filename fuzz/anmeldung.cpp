// Login parser with its Base64 proof, and the password normalisation that
// keys the proof (arbitrary bytes, invalid UTF-8 included).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "netz/Base64.h"
#include "netz/Handschlag.h"
#include "netz/Krypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 64 * 1024) return 0;
  const vok::Daten inhalt(daten, daten + groesse);
  const auto angaben = vok::Handschlag::angabenLesen(inhalt);
  if (angaben.nachweis.size() > groesse) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  // Non-zero unused bits before "=" are accepted, so only the bytes round-trip.
  if (const auto d = vok::Base64::dekodieren(text)) {
    if (vok::Base64::dekodieren(vok::Base64::kodieren(*d)) != *d) __builtin_trap();
  }
  const auto norm = vok::Krypto::normalisieren(text);
  if (vok::Krypto::normalisieren(norm) != norm) __builtin_trap();
  vok::Krypto::nachweis(text, inhalt, std::nullopt, std::nullopt);
  return 0;
}
