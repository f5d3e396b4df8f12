#pragma once
// Ephemeral P-256 key agreement of one handshake. A new key pair per
// instance, never stored; public keys travel as DER SubjectPublicKeyInfo.

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <openssl/evp.h>

#include "basis/Daten.h"

namespace vok {

class Schluesseltausch {
 public:
  static constexpr const char* infoGegenstelle = "vok-remote gegenstelle->helfer";
  static constexpr const char* infoHelfer = "vok-remote helfer->gegenstelle";

  Schluesseltausch();

  // 91 bytes for a well-formed key; empty if key generation failed.
  Daten oeffentlich() const;
  // Raw ECDH secret (x coordinate) with a P-256 DER public key; nothing when
  // the key does not parse, is not on P-256, or the agreement fails.
  std::optional<Daten> geheimnis(std::span<const std::uint8_t> andere) const;
  // (first = "gegenstelle->helfer", second = "helfer->gegenstelle") keys of
  // 32 bytes each; salt = zufall ‖ g ‖ h, IKM = SHA-256 of the ECDH secret.
  std::optional<std::pair<Daten, Daten>> ableiten(std::span<const std::uint8_t> andere,
                                                  std::span<const std::uint8_t> zufall,
                                                  std::span<const std::uint8_t> g,
                                                  std::span<const std::uint8_t> h) const;

 private:
  struct PkeyFrei {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  std::unique_ptr<EVP_PKEY, PkeyFrei> privat_;
};

}  // namespace vok
