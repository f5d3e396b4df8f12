#pragma once
// What the updates need from the vendor's web server: the check that an
// address points to the configured update host, the comparison of dotted
// version numbers, the update-signing public key, and the version request.
//
// Addresses are taken apart by libcurl's own parser, the one the HTTP client
// connects with, so the host checked is the host reached.
//
// Pure functions; any thread.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

struct EvpSchluesselFrei {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpSchluessel = std::unique_ptr<EVP_PKEY, EvpSchluesselFrei>;

class VOKServer {
 public:
  struct Adresse {
    std::string schema;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  // None when libcurl does not read the text as an absolute URL with a host.
  static std::optional<Adresse> zerlegen(std::string_view url);

  // Scheme exactly "https" and host exactly `host` or "www." + `host`; any port.
  static bool eigeneAdresse(const std::optional<std::string>& url, std::string_view host);

  // The numbers of a dotted version: per non-empty piece its leading decimal
  // digits, 0 when there are none or they do not fit.
  static std::vector<std::int64_t> teile(std::string_view version);
  // a is newer than b (missing pieces count as 0).
  static bool neuer(std::string_view a, std::string_view b);

  // An RSA public key of at least 2048 bits from PEM (SubjectPublicKeyInfo)
  // or Base64 DER text; none for anything else.
  static EvpSchluessel oeffentlicherSchluessel(std::string_view text);
};

}  // namespace vok
