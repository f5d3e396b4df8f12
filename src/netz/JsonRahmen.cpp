/*
 * Sends and receives single JSON objects over a Kanal, each behind its four-byte length.
 */
#include "netz/JsonRahmen.h"

#include "netz/Netz.h"

namespace vok {

bool JsonRahmen::schreiben(Kanal& kanal, const json::Objekt& objekt) {
  const std::string text = json::text(objekt);
  Daten rahmen;
  rahmen.reserve(4 + text.size());
  Netz::anhaengen32(rahmen, text.size());
  rahmen.insert(rahmen.end(), text.begin(), text.end());
  return kanal.schreiben(rahmen);
}

std::optional<json::Objekt> JsonRahmen::lesen(Kanal& kanal, std::optional<Kanal::Dauer> zeit) {
  const auto kopf = kanal.lesen(4, zeit);
  if (!kopf) return std::nullopt;
  const std::int64_t laenge = Netz::le32(*kopf, 0);
  // Checked before the body is requested, so the peer's number cannot make the read wait for more
  // than the limit.
  if (laenge < 1 || laenge > groessteLaenge) return std::nullopt;
  const auto inhalt = kanal.lesen(laenge, zeit);
  if (!inhalt) return std::nullopt;
  return json::objekt(*inhalt);
}

}  // namespace vok
