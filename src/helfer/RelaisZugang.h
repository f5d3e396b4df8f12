#pragma once
// The helper's way to a host through the relay. The relay's side towards
// the helper is ours (docs/architektur.md, "Stand-in relay"): after the TLS
// connection and the magic, the helper sends {"t": "helfer", "id": ID}; the
// relay calls the host registered under that ID and answers {"ok": true}
// once the host has accepted, or {"ok": false, "grund": ...}. From then on
// the connection carries the host's records, handshake first.

#include <memory>
#include <string>
#include <string_view>

#include "basis/Ergebnis.h"
#include "netz/Kanal.h"

namespace vok {

// The channel to the host, or a reason: "verbindung" (relay not reachable,
// TLS or certificate failed), "getrennt" (no answer within `zeit` seconds),
// or the relay's "grund" ("unbekannt": no host with that ID is registered).
Ergebnis<std::shared_ptr<Kanal>> ueberRelais(std::string_view adresse, const std::string& id,
                                             Kanal::Dauer zeit);

}  // namespace vok
