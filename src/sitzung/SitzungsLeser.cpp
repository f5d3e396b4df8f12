/*
 * Turns the payload of one record into a call on the receiver, chosen by the record's kind.
 * lesen() checks the length of the fixed binary layouts before the little-endian helpers index
 * into them, since those do no checking themselves. Nothing is kept between records.
 */
#include "sitzung/SitzungsLeser.h"

#include "basis/Json.h"
#include "basis/Utf8.h"

namespace vok {
namespace {

int le16(const Daten& d, std::size_t i) {
  return d[i] | (d[i + 1] << 8);
}

// Widened before shifting, as a top byte of 0x80 or more shifted by 24 as int would reach the sign
// bit.
std::uint32_t le32(const Daten& d) {
  return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
         static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

HelferEinstellungen einstellungen(const Daten& inhalt) {
  const auto o = json::objekt(inhalt);
  // Filled by position, so the order must match the fields of HelferEinstellungen; fps and monitor
  // share a type and would swap unnoticed.
  return {json::text(o, "qualitaet"),          json::ganzzahl(o, "fps"),    json::ganzzahl(o, "monitor"),
          json::wahrheit(o, "zwischenablage"), json::wahrheit(o, "bildOk"), json::wahrheit(o, "h264")};
}

}  // namespace

bool SitzungsLeser::lesen(Art art, const Daten& inhalt, SitzungsEmpfaenger& e) {
  switch (art) {
    case Art::bildOk:
      e.bildQuittung();
      return true;
    case Art::keyAnfrage:
      e.keyAnfrage();
      return true;
    case Art::maus:
      if (inhalt.size() < 7) return false;
      // The cast restores the sign: bytes 88 FF read as 65416 and become -120.
      e.maus(le16(inhalt, 0), le16(inhalt, 2), inhalt[4], static_cast<std::int16_t>(le16(inhalt, 5)));
      return true;
    case Art::taste:
      if (inhalt.size() < 3) return false;
      e.taste(le16(inhalt, 0), inhalt[2] == 1);
      return true;
    case Art::einstellungen:
      e.einstellungen(einstellungen(inhalt));
      return true;
    case Art::fenster:
      e.fensterBefehl(utf8Bereinigt(inhalt));
      return true;
    case Art::chat:
      e.chat(utf8Bereinigt(inhalt));
      return true;
    case Art::ende:
      e.ende();
      return true;
    case Art::ordner:
      e.ordnerAnfrage(utf8Bereinigt(inhalt));
      return true;
    case Art::dateiAnfang:
      e.dateiAnfang(inhalt);
      return true;
    case Art::dateiTeil:
      if (inhalt.size() < 4) return false;
      // The pointer reaches into inhalt and lives no longer than it; exactly four bytes still make
      // a call, with length 0.
      e.dateiTeil(le32(inhalt), inhalt.data() + 4, inhalt.size() - 4);
      return true;
    case Art::dateiEnde:
      e.dateiEnde(inhalt);
      return true;
    case Art::dateiHolen:
      e.dateiAnfrage(utf8Bereinigt(inhalt));
      return true;
    case Art::dateiAbbruch:
      e.dateiAbbruch(inhalt);
      return true;
    case Art::ton:
      e.ton(inhalt);
      return true;
    case Art::mikro: {
      const auto an = json::wahrheit(json::objekt(inhalt), "an");
      if (!an) return false;
      e.helferSpricht(*an);
      return true;
    }
    case Art::ablage:
      e.ablage(utf8Bereinigt(inhalt));
      return true;
    case Art::ping:
      e.ping(inhalt);
      return true;
    default:
      return false;
  }
}

}  // namespace vok
