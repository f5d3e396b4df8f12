/*
 * Opens a channel to the relay, names the wanted host in one JSON frame and waits for one frame in
 * reply. The channel is handed on only when that reply holds a true "ok"; otherwise it is closed.
 */
#include "helfer/RelaisZugang.h"

#include "basis/Json.h"
#include "netz/JsonRahmen.h"

namespace vok {

Ergebnis<std::shared_ptr<Kanal>> ueberRelais(std::string_view adresse, const std::string& id,
                                             Kanal::Dauer zeit) {
  auto kanal = Kanal::zumServer(adresse);
  if (!kanal) return Grund{"verbindung"};
  if (!JsonRahmen::schreiben(*kanal, json::Objekt{{"t", "helfer"}, {"id", id}})) return Grund{"getrennt"};
  const auto antwort = JsonRahmen::lesen(*kanal, zeit);
  if (!antwort) {
    kanal->schliessen();
    return Grund{"getrennt"};
  }
  if (!json::wahrheit(*antwort, "ok").value_or(false)) {
    kanal->schliessen();
    return Grund{json::text(*antwort, "grund").value_or("getrennt")};
  }
  return kanal;
}

}  // namespace vok
