/*
 * Hashes, authenticates, derives keys, compares bytes and draws random bytes on top of OpenSSL.
 * hmac is the core: hkdf calls it twice, feeding the first result in as the key of the second
 * call, and nachweis calls it with the normalised password as key. No state survives a call, since
 * each HMAC builds and frees its own OpenSSL objects.
 */
#include "netz/Krypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "netz/Kleinschreibung.h"

namespace vok {

namespace {

struct MacFrei {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFrei {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Unicode White_Space: the characters the trimming removes (spaces and line breaks).
bool istLeerraum(char32_t z) {
  return (z >= 0x09 && z <= 0x0D) || z == 0x20 || z == 0x85 || z == 0xA0 || z == 0x1680 ||
         (z >= 0x2000 && z <= 0x200A) || z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F ||
         z == 0x3000;
}

}  // namespace

std::string Krypto::hex(std::span<const std::uint8_t> d) {
  static constexpr char ziffern[] = "0123456789ABCDEF";
  std::string aus;
  aus.reserve(d.size() * 2);
  for (const auto b : d) {
    // The high nibble goes first, so the byte 0xAF becomes "AF" and 0x05 becomes "05".
    aus.push_back(ziffern[b >> 4]);
    aus.push_back(ziffern[b & 0x0F]);
  }
  return aus;
}

Daten Krypto::sha256(std::span<const std::uint8_t> d) {
  Daten aus(32);
  unsigned int laenge = 0;
  EVP_Digest(d.data(), d.size(), aus.data(), &laenge, EVP_sha256(), nullptr);
  return aus;
}

Daten Krypto::hmac(std::span<const std::uint8_t> schluessel,
                   const std::vector<std::span<const std::uint8_t>>& teile) {
  static constexpr std::uint8_t null[1] = {0};
  // HMAC pads a short key with zero bytes to the block size, so one zero byte leaves the MAC
  // unchanged. The substitution is needed because an empty span may carry a null pointer, which
  // EVP_MAC_init takes as no key given.
  if (schluessel.empty()) schluessel = std::span<const std::uint8_t>(null, 1);
  Daten aus(32);
  const std::unique_ptr<EVP_MAC, MacFrei> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const std::unique_ptr<EVP_MAC_CTX, MacCtxFrei> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // OSSL_PARAM wants a writable char pointer, hence the local array; the size 0 below makes
  // OpenSSL measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                               OSSL_PARAM_construct_end()};
  std::size_t laenge = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), schluessel.data(), schluessel.size(), params) != 1) return aus;
  for (const auto& teil : teile) EVP_MAC_update(ctx.get(), teil.data(), teil.size());
  EVP_MAC_final(ctx.get(), aus.data(), &laenge, aus.size());
  return aus;
}

Daten Krypto::hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salz,
                   std::span<const std::uint8_t> info, std::size_t laenge) {
  // Extract step: the salt is the HMAC key and the input key material is the message. The expand
  // step below then uses prk as key over info and the block number 1.
  const Daten prk = hmac(salz, {ikm});
  static constexpr std::uint8_t eins[1] = {1};
  Daten t1 = hmac(prk, {info, std::span<const std::uint8_t>(eins, 1)});
  // A laenge of 16 keeps the first 16 bytes, while 40 still gives 32.
  t1.resize(std::min<std::size_t>(laenge, t1.size()));
  return t1;
}

std::string Krypto::normalisieren(std::string_view passwort) {
  const auto zeichen = Kleinschreibung::dekodieren(passwort);
  std::size_t anfang = 0;
  std::size_t ende = zeichen.size();
  while (anfang < ende && istLeerraum(zeichen[anfang])) ++anfang;
  while (ende > anfang && istLeerraum(zeichen[ende - 1])) --ende;
  std::string getrimmt;
  // The kept range is half open: for " Ab " anfang is 1 and ende is 3, so only "Ab" is encoded
  // again. Text of nothing but white space leaves both ends equal and the result empty.
  for (std::size_t i = anfang; i < ende; ++i) Kleinschreibung::kodieren(zeichen[i], getrimmt);
  return Kleinschreibung::klein(getrimmt);
}

Daten Krypto::nachweis(std::string_view passwort, std::span<const std::uint8_t> a,
                       std::optional<std::span<const std::uint8_t>> b,
                       std::optional<std::span<const std::uint8_t>> c) {
  const std::string schluessel = normalisieren(passwort);
  // key only points into schluessel, so that string must live until hmac has returned.
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(schluessel.data()),
                                          schluessel.size());
  if (b && c) return hmac(key, {a, *b, *c});
  return hmac(key, {a});
}

bool Krypto::gleich(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  if (x.size() != y.size()) return false;
  // Differences are gathered over the full length instead of stopping at the first one, and
  // volatile keeps the compiler from shortening the loop.
  volatile std::uint8_t summe = 0;
  for (std::size_t i = 0; i < x.size(); ++i) summe = static_cast<std::uint8_t>(summe | (x[i] ^ y[i]));
  return summe == 0;
}

Daten Krypto::zufall(std::size_t anzahl) {
  Daten aus(anzahl);
  if (anzahl > 0 && RAND_bytes(aus.data(), static_cast<int>(anzahl)) != 1) {
    // Without a working generator no key may be made from these bytes.
    std::abort();
  }
  return aus;
}

}  // namespace vok
