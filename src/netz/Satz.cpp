/*
 * Builds and reads single records, either plain or sealed with AES-256-GCM. versiegeln and the
 * decryption helper derive the same nonce from a counter that both ends must advance in step.
 * lesen fetches the header, checks the length before asking for the body, then decrypts if a key
 * is given. Apart from the counter passed to lesen, which moves on after each opened record,
 * nothing is kept between calls.
 */
#include "netz/Satz.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "netz/Netz.h"

namespace vok {

namespace {

struct CipherCtxFrei {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFrei>;

// A counter of 258 gives the bytes 02 01 at positions 4 and 5 and zeros elsewhere. Under one key
// no counter value may seal two records, because GCM loses its protection when a nonce repeats.
std::array<std::uint8_t, 12> nonce(std::uint64_t zaehler) {
  std::array<std::uint8_t, 12> n{};
  for (int i = 0; i < 8; ++i)
    n[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(zaehler >> (8 * i));
  return n;
}

}  // namespace

Daten Satz::klar(Art art, std::span<const std::uint8_t> inhalt) {
  Daten aus;
  // Five bytes of header come before the payload: a 3-byte payload gives 8 bytes in all, with 3 in
  // the length field.
  aus.reserve(5 + inhalt.size());
  aus.push_back(byte(art));
  Netz::anhaengen32(aus, inhalt.size());
  aus.insert(aus.end(), inhalt.begin(), inhalt.end());
  return aus;
}

std::optional<Daten> Satz::versiegeln(std::span<const std::uint8_t> schluessel, std::uint64_t zaehler,
                                      Art art, std::span<const std::uint8_t> inhalt) {
  // OpenSSL takes lengths as int, so the payload must stay below INT_MAX with some room for the
  // kind byte and the tag.
  if (schluessel.size() != schluesselLaenge || inhalt.size() >= static_cast<std::size_t>(INT_MAX) - 64) {
    return std::nullopt;
  }
  const auto n = nonce(zaehler);
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, schluessel.data(), n.data()) != 1) {
    return std::nullopt;
  }
  const std::size_t klartext = 1 + inhalt.size();
  Daten aus;
  aus.reserve(4 + klartext + etikettLaenge);
  // The length field counts kind byte, payload and tag but not itself: a 10-byte payload gives 11
  // + 16 = 27, and the whole record is 31 bytes.
  Netz::anhaengen32(aus, klartext + etikettLaenge);
  aus.resize(4 + klartext + etikettLaenge);
  int laenge = 0;
  std::uint8_t* ziel = aus.data() + 4;
  const std::uint8_t artByte = byte(art);
  // The kind byte and the payload are encrypted in two calls, which spares joining them in a
  // buffer first. GCM puts out as many bytes as it takes in, so ziel moves by one here.
  if (EVP_EncryptUpdate(ctx.get(), ziel, &laenge, &artByte, 1) != 1) return std::nullopt;
  ziel += laenge;
  if (!inhalt.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), ziel, &laenge, inhalt.data(), static_cast<int>(inhalt.size())) != 1) {
      return std::nullopt;
    }
    ziel += laenge;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), ziel, &laenge) != 1) return std::nullopt;
  // The tag exists only after EVP_EncryptFinal_ex, and it goes right behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(etikettLaenge),
                          aus.data() + 4 + klartext) != 1) {
    return std::nullopt;
  }
  return aus;
}

namespace {

// Opens ciphertext ‖ tag into the first plaintext byte (when there is one)
// and the rest, so a record's payload needs no second copy.
bool entschluesseln(std::span<const std::uint8_t> schluessel, std::uint64_t zaehler,
                    std::span<const std::uint8_t> box, std::uint8_t* erstes, Daten& rest) {
  if (schluessel.size() != Satz::schluesselLaenge || box.size() < Satz::etikettLaenge ||
      box.size() >= static_cast<std::size_t>(INT_MAX)) {
    return false;
  }
  const auto n = nonce(zaehler);
  const CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, schluessel.data(), n.data()) != 1) {
    return false;
  }
  std::size_t geheim = box.size() - Satz::etikettLaenge;
  const std::uint8_t* quelle = box.data();
  int laenge = 0;
  // With a null erstes, as oeffnen passes it, the whole plaintext lands in rest.
  if (erstes != nullptr && geheim > 0) {
    if (EVP_DecryptUpdate(ctx.get(), erstes, &laenge, quelle, 1) != 1) return false;
    ++quelle;
    --geheim;
  }
  rest.resize(geheim);
  if (geheim > 0 &&
      EVP_DecryptUpdate(ctx.get(), rest.data(), &laenge, quelle, static_cast<int>(geheim)) != 1) {
    return false;
  }
  std::array<std::uint8_t, Satz::etikettLaenge> etikett{};
  std::copy(box.end() - static_cast<std::ptrdiff_t>(Satz::etikettLaenge), box.end(), etikett.begin());
  // The tag has to be set before EVP_DecryptFinal_ex, which does the comparison. Until that call
  // succeeds the bytes in erstes and rest are unverified, so callers must drop them when the
  // result is false.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(etikett.size()),
                          etikett.data()) != 1) {
    return false;
  }
  std::uint8_t ende[16];
  return EVP_DecryptFinal_ex(ctx.get(), ende, &laenge) == 1;
}

}  // namespace

std::optional<Daten> Satz::oeffnen(std::span<const std::uint8_t> schluessel, std::uint64_t zaehler,
                                   std::span<const std::uint8_t> box) {
  Daten klartext;
  if (!entschluesseln(schluessel, zaehler, box, nullptr, klartext)) return std::nullopt;
  return klartext;
}

std::optional<Nachricht> Satz::lesen(Kanal& kanal, const Daten* schluessel, std::uint64_t& zaehler,
                                     std::optional<Kanal::Dauer> zeit, std::int64_t grenze,
                                     std::optional<std::chrono::steady_clock::time_point> bis) {
  if (schluessel == nullptr) {
    const auto kopf = kanal.lesen(5, zeit, bis);
    // Without a header nothing is closed here. Once a header has been read, every failure closes
    // the channel, since the start of the next record can no longer be found.
    if (!kopf) return std::nullopt;
    const std::int64_t laenge = Netz::le32(*kopf, 1);
    if (laenge < 0 || laenge > std::min(grenze, klarGroesste)) {
      kanal.schliessen();
      return std::nullopt;
    }
    auto inhalt = kanal.lesen(laenge, zeit, bis);
    if (!inhalt) {
      kanal.schliessen();
      return std::nullopt;
    }
    return Nachricht{static_cast<Art>((*kopf)[0]), std::move(*inhalt)};
  }
  const auto kopf = kanal.lesen(4, zeit, bis);
  if (!kopf) return std::nullopt;
  const std::int64_t laenge = Netz::le32(*kopf, 0);
  // grenze limits the payload alone, so the sealed length may exceed it by the kind byte and the
  // tag: a grenze of 100 allows 17 to 117. A negative value from le32 fails the lower bound.
  if (laenge < siegelKleinste || laenge > std::min(grenze, klarGroesste) + siegelKleinste) {
    kanal.schliessen();
    return std::nullopt;
  }
  const auto box = kanal.lesen(laenge, zeit, bis);
  if (!box) {
    kanal.schliessen();
    return std::nullopt;
  }
  // L >= 17 guarantees the kind byte inside the plaintext.
  Nachricht n;
  std::uint8_t artByte = 0;
  if (!entschluesseln(*schluessel, zaehler, *box, &artByte, n.inhalt)) {
    kanal.schliessen();
    return std::nullopt;
  }
  n.art = static_cast<Art>(artByte);
  // The counter moves only after the tag was verified, which keeps it equal to the number of the
  // next record.
  ++zaehler;
  return n;
}

}  // namespace vok
