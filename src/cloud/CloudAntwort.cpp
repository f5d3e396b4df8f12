/*
 * Interprets the bodies of cloud answers and keeps no state between calls. kopplung() extracts the
 * key and core details of a pairing; ausweis() checks an identity against the expected module,
 * instance and time, and returns either a reason for refusal or the expiry and a display name.
 * Malformed JSON reads as an empty object and so ends in the ordinary refusals.
 */
#include "cloud/CloudAntwort.h"

#include <limits>
#include <vector>

#include "basis/Json.h"
#include "basis/Text.h"
#include "basis/Utf8.h"
#include "netz/Kleinschreibung.h"

namespace vok {
namespace {

bool unsichtbarOderSteuernd(char32_t z) {
  return z < 0x20 || (z >= 0x7F && z <= 0x9F) || z == 0x2028 || z == 0x2029 || (z >= 0x202A && z <= 0x202E) ||
         (z >= 0x2066 && z <= 0x2069) || z == 0x200E || z == 0x200F || z == 0x061C;
}

// Cuts by code points, not bytes, so a multi-byte character counts one.
std::string hoechstens(std::string_view text, std::size_t zeichen) {
  std::string aus;
  std::size_t n = 0;
  for (const char32_t z : Kleinschreibung::dekodieren(text)) {
    if (n == zeichen) break;
    Kleinschreibung::kodieren(z, aus);
    ++n;
  }
  return aus;
}

}  // namespace

std::optional<CloudAntwort::Kopplung> CloudAntwort::kopplung(const Daten& koerper) {
  const json::Objekt o = json::objekt(koerper);
  const auto schluessel = json::text(o, "modul_schluessel");
  if (!schluessel || schluessel->empty() || schluessel->size() > schluesselHoechstens) return std::nullopt;
  // Visible ASCII only: a space, line break or non-ASCII byte rejects the whole key.
  for (const char c : *schluessel)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  const auto kern = o.find("kern");
  if (kern == o.end() || !kern->is_object()) return std::nullopt;
  // `kern` must be an object, but its two fields may be absent and are then passed on as empty
  // optionals.
  return Kopplung{*schluessel, json::text(*kern, "basis"), json::text(*kern, "instanz")};
}

CloudAntwort::Ausweis CloudAntwort::ausweis(const Daten& koerper, std::string_view modul,
                                            std::string_view instanz, std::int64_t jetzt) {
  const Ausweis abgelehnt{"ausweis", 0, ""};
  const json::Objekt o = json::objekt(koerper);
  const auto a = o.find("ausweis");
  if (a == o.end() || !a->is_object()) return abgelehnt;
  // A missing or non-integral expiry becomes 0 and fails the time check for any positive `jetzt`.
  const std::int64_t exp = json::ganzzahl(*a, "exp").value_or(0);
  // Compared as optionals, so an absent field differs even from an empty `modul`.
  if (json::text(*a, "modul") != std::optional<std::string>(modul)) return abgelehnt;
  // An empty `instanz` means the caller expects no particular one, and the field is not looked at.
  if (!instanz.empty() && json::text(*a, "instanz") != std::optional<std::string>(instanz)) return abgelehnt;
  // The second `exp` itself still counts as valid.
  if (exp < jetzt) return abgelehnt;
  // Tested last, so "rolle" tells the caller that everything else matched.
  if (json::text(*a, "rolle") != std::optional<std::string>("verwalter")) return {"rolle", 0, ""};

  std::string name;
  if (auto n = json::text(*a, "name"); n && !n->empty()) {
    name = *n;
  } else if (auto b = json::text(*a, "benutzer")) {
    name = *b;
  } else {
    name = "VOK Cloud";
  }
  // The order matters: invisible characters and outer spaces go first, so they do not use up
  // places of the length limit. The maximum passed to einzeilig() means no cut at that stage.
  name = hoechstens(getrimmt(einzeilig(name, std::numeric_limits<std::size_t>::max()), " "), namenZeichen);
  return {"", exp, name};
}

bool CloudAntwort::modulUnbekannt(const Daten& koerper) {
  // A plain search for the quoted word, as key or as value; the body need not be JSON.
  return utf8Bereinigt(koerper).find("\"modul\"") != std::string::npos;
}

// ausweis() still accepts a token at `exp`, so the block has to outlast it: 1000 gives 1060.
std::int64_t CloudAntwort::gesperrtBis(std::int64_t exp) {
  constexpr std::int64_t nachlauf = 60;
  // Compared by subtraction, because exp + nachlauf could overflow.
  if (exp > std::numeric_limits<std::int64_t>::max() - nachlauf)
    return std::numeric_limits<std::int64_t>::max();
  return exp + nachlauf;
}

std::string CloudAntwort::einzeilig(std::string_view text, std::size_t zeichen) {
  std::string aus;
  std::size_t n = 0;
  for (const char32_t z : Kleinschreibung::dekodieren(text)) {
    if (n == zeichen) break;
    // Dropped without counting: "a", line break, "b" with a limit of 2 gives "ab".
    if (unsichtbarOderSteuernd(z)) continue;
    Kleinschreibung::kodieren(z, aus);
    ++n;
  }
  return aus;
}

std::size_t CloudAntwort::zeichenZahl(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace vok
