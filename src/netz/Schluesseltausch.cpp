#include "netz/Schluesseltausch.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "netz/Krypto.h"

namespace vok {

namespace {

struct PkeyFrei {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFrei {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

bool istP256(EVP_PKEY* p) {
  if (EVP_PKEY_is_a(p, "EC") != 1) return false;
  char gruppe[64] = {0};
  std::size_t laenge = 0;
  if (EVP_PKEY_get_utf8_string_param(p, OSSL_PKEY_PARAM_GROUP_NAME, gruppe, sizeof gruppe, &laenge) != 1) {
    return false;
  }
  return std::strcmp(gruppe, "prime256v1") == 0 || std::strcmp(gruppe, "P-256") == 0;
}

std::span<const std::uint8_t> bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

// SubjectPublicKeyInfo of a P-256 key up to the uncompressed point: SEQUENCE,
// AlgorithmIdentifier (id-ecPublicKey, prime256v1), BIT STRING of 66 bytes.
constexpr std::uint8_t p256Kopf[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t punktLaenge = 65;

// Every accepted connection makes a key pair before its hello, so under a flood
// of connections this is the listener's main cost: one context per thread
// spares looking up the algorithm for each key.
EVP_PKEY* erzeugen() {
  thread_local const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFrei> ctx = [] {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFrei> c(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (c && (EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_CTX_set_group_name(c.get(), "P-256") != 1))
      c.reset();
    return c;
  }();
  if (!ctx) return EVP_EC_gen("P-256");
  EVP_PKEY* p = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &p) != 1) return nullptr;
  return p;
}

}  // namespace

Schluesseltausch::Schluesseltausch() : privat_(erzeugen()) {}

Daten Schluesseltausch::oeffentlich() const {
  if (!privat_) return {};
  // The DER encoder looks up its implementation on every call and costs more
  // than the key itself; a P-256 key's DER is a fixed prefix and the point.
  std::uint8_t punkt[punktLaenge + 1] = {};
  std::size_t punktGroesse = 0;
  if (EVP_PKEY_get_octet_string_param(privat_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, punkt, sizeof punkt,
                                      &punktGroesse) == 1 &&
      punktGroesse == punktLaenge && punkt[0] == 0x04) {
    Daten aus(std::begin(p256Kopf), std::end(p256Kopf));
    aus.insert(aus.end(), punkt, punkt + punktLaenge);
    return aus;
  }
  const int laenge = i2d_PUBKEY(privat_.get(), nullptr);
  if (laenge <= 0) return {};
  Daten aus(static_cast<std::size_t>(laenge));
  unsigned char* ziel = aus.data();
  if (i2d_PUBKEY(privat_.get(), &ziel) != laenge) return {};
  return aus;
}

std::optional<Daten> Schluesseltausch::geheimnis(std::span<const std::uint8_t> andere) const {
  if (!privat_ || andere.empty() || andere.size() > 4096) return std::nullopt;
  const unsigned char* quelle = andere.data();
  const std::unique_ptr<EVP_PKEY, PkeyFrei> fremd(
      d2i_PUBKEY(nullptr, &quelle, static_cast<long>(andere.size())));
  // Trailing bytes after the DER structure make the key unusable as well.
  if (!fremd || quelle != andere.data() + andere.size() || !istP256(fremd.get())) return std::nullopt;
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFrei> ctx(EVP_PKEY_CTX_new(privat_.get(), nullptr));
  std::size_t laenge = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), fremd.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &laenge) != 1) {
    return std::nullopt;
  }
  Daten geheim(laenge);
  if (EVP_PKEY_derive(ctx.get(), geheim.data(), &laenge) != 1) return std::nullopt;
  geheim.resize(laenge);
  return geheim;
}

std::optional<std::pair<Daten, Daten>> Schluesseltausch::ableiten(std::span<const std::uint8_t> andere,
                                                                  std::span<const std::uint8_t> zufall,
                                                                  std::span<const std::uint8_t> g,
                                                                  std::span<const std::uint8_t> h) const {
  const auto geheim = geheimnis(andere);
  if (!geheim) return std::nullopt;
  const Daten ikm = Krypto::sha256(*geheim);
  Daten salz(zufall.begin(), zufall.end());
  salz.insert(salz.end(), g.begin(), g.end());
  salz.insert(salz.end(), h.begin(), h.end());
  return std::pair{Krypto::hkdf(ikm, salz, bytes(infoGegenstelle), 32),
                   Krypto::hkdf(ikm, salz, bytes(infoHelfer), 32)};
}

}  // namespace vok
