#pragma once
// The signed statement about a new version: a JSON text whose exact bytes
// the vendor signed (RSA PKCS#1 v1.5 with SHA-256). Nothing in it is read
// before the signature verifies.
//
// Pure functions; any thread.

#include <openssl/evp.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vok {

class Angabe {
 public:
  static constexpr const char* produkt = "vok-remote-macos-client";

  // What the installation may rely on once the statement verified.
  struct Plan {
    std::string version;  // "" when the statement names none
    std::string sha256;   // 64 lower-case hex digits
    std::string url;      // https on the update host
  };

  // The failures in the order they are checked; the number picks the text.
  enum class Fehler {
    keineAngabe = 1,
    unterschrift = 2,
    unlesbar = 3,
    anderesProgramm = 4,
    pruefsumme = 5,
    adresse = 6,
  };

  // True only for OpenSSL's 1: a PKCS#1 v1.5 SHA-256 signature by this RSA
  // key over exactly these bytes. Errors (negative values) are "not verified".
  static bool unterschriftGilt(EVP_PKEY* schluessel, std::string_view nachricht,
                               std::span<const std::uint8_t> unterschrift);

  // Checks `nutzlast` and its Base64 `signatur` against the key (none: every
  // statement counts as unsigned) and the update host. A version that could
  // not safely be part of a file name ([0-9A-Za-z._-] without "..") makes the
  // statement unreadable.
  static std::variant<Plan, Fehler> pruefen(std::string_view nutzlast, std::string_view signatur,
                                            EVP_PKEY* schluessel, std::string_view host);

  static bool versionBrauchbar(std::string_view version);

  // The user's text for a failure (German when the language is "de").
  static std::string text(Fehler f, std::string_view host);
};

}  // namespace vok
