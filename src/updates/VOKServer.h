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

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "updates/UpdateKonfig.h"

namespace vok {

struct EvpSchluesselFrei {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpSchluessel = std::unique_ptr<EVP_PKEY, EvpSchluesselFrei>;

// Time limits of a request to the vendor's server.
struct AnfrageFristen {
  // Nothing received for this long gives up the request.
  std::chrono::milliseconds stillstand{std::chrono::seconds(12)};
  std::chrono::milliseconds gesamt{std::chrono::seconds(60)};
};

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

  // The answer to a request: any HTTP status with the body when it is a JSON
  // object; status 0 and an error text when no answer came.
  struct Antwort {
    int status = 0;
    std::optional<nlohmann::json> objekt;
    std::optional<std::string> fehler;
  };
  using Fristen = AnfrageFristen;
  // POSTs `objekt` as JSON to https://<update host><pfad>. Blocks; cancelled
  // through `halt`. Answers larger than 1 MiB count as unreadable.
  static Antwort anfrage(const UpdateKonfig& konfig, std::string_view pfad, const nlohmann::json& objekt,
                         std::stop_token halt = {}, Fristen fristen = {});

  // An RSA public key of at least 2048 bits from PEM (SubjectPublicKeyInfo)
  // or Base64 DER text; none for anything else.
  static EvpSchluessel oeffentlicherSchluessel(std::string_view text);
};

}  // namespace vok
