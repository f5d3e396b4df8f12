#pragma once
// What the cloud answers, read without trusting it: the pairing answer, the
// identity-token answer, and the texts from either that reach the log. Pure
// functions, any thread; every input gives a bounded answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basis/Daten.h"

namespace vok {

class CloudAntwort {
 public:
  // The module key is sent as a header line; anything but printable ASCII
  // (or more than this) is not a usable key.
  static constexpr std::size_t schluesselHoechstens = 4096;
  static constexpr std::size_t namenZeichen = 40;

  struct Kopplung {
    std::string schluessel;
    std::optional<std::string> basis;
    std::optional<std::string> instanz;
  };
  // A 2xx pairing answer: an object with a non-empty "modul_schluessel" and a
  // "kern" object; none when unusable ("server").
  static std::optional<Kopplung> kopplung(const Daten& koerper);

  struct Ausweis {
    // "" accepted, else "ausweis" or "rolle".
    std::string code;
    // Expiry in seconds since 1970 (0 when missing).
    std::int64_t exp = 0;
    // Display name, cleaned and capped; "" when refused.
    std::string name;
  };
  // A 2xx identity answer, checked in order: object with "ausweis" object,
  // "modul" equal to `modul`, "instanz" equal to `instanz` when that is
  // non-empty, not expired at `jetzt` (exp == jetzt is still valid), "rolle"
  // "verwalter".
  static Ausweis ausweis(const Daten& koerper, std::string_view modul, std::string_view instanz,
                         std::int64_t jetzt);

  // A 401 identity answer that names the module: the cloud dropped this Mac.
  static bool modulUnbekannt(const Daten& koerper);

  // Until when a used token stays refused: exp + 60 s, saturating.
  static std::int64_t gesperrtBis(std::int64_t exp);

  // Text from outside made safe for one log line or the terminal: valid
  // UTF-8, without control characters, line or paragraph separators and
  // direction overrides, at most `zeichen` characters.
  static std::string einzeilig(std::string_view text, std::size_t zeichen);
  // Unicode characters (code points) of valid UTF-8; a stray byte of invalid
  // text counts at most once.
  static std::size_t zeichenZahl(std::string_view text);
};

}  // namespace vok
