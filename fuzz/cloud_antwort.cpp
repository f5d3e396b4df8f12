// The cloud's answers (pairing, identity token, a 401 body) and the texts
// from them that reach the log: every input gives a bounded answer, a
// display name is one line of at most 40 characters, a key is header-safe.

#include <cstdint>
#include <cstring>

#include "basis/Daten.h"
#include "cloud/CloudAntwort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 1024 * 1024) return 0;
  const vok::Daten koerper(daten, daten + groesse);
  std::int64_t jetzt = 1'800'000'000;
  if (groesse >= 8) std::memcpy(&jetzt, daten, 8);

  if (const auto k = vok::CloudAntwort::kopplung(koerper)) {
    if (k->schluessel.empty() || k->schluessel.size() > vok::CloudAntwort::schluesselHoechstens)
      __builtin_trap();
    for (const char c : k->schluessel)
      if (c < 0x21 || c > 0x7E) __builtin_trap();
  }
  for (const char* instanz : {"", "inst-1"}) {
    const auto a = vok::CloudAntwort::ausweis(koerper, "vok-remote-123456789", instanz, jetzt);
    if (a.code != "" && a.code != "ausweis" && a.code != "rolle") __builtin_trap();
    if (!a.code.empty() && !a.name.empty()) __builtin_trap();
    if (a.code.empty() && a.exp < jetzt) __builtin_trap();
    if (vok::CloudAntwort::zeichenZahl(a.name) > vok::CloudAntwort::namenZeichen) __builtin_trap();
    for (const char c : a.name)
      if (c == '\n' || c == '\r' || c == '\0') __builtin_trap();
    if (vok::CloudAntwort::gesperrtBis(a.exp) < a.exp) __builtin_trap();
  }
  (void)vok::CloudAntwort::modulUnbekannt(koerper);
  const std::string zeile =
      vok::CloudAntwort::einzeilig(std::string_view(reinterpret_cast<const char*>(daten), groesse), 200);
  if (vok::CloudAntwort::zeichenZahl(zeile) > 200 || zeile.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
