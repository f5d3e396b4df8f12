/*
 * Derives what a device shows to others from its identifier and the settings store. The
 * constructor settles the identifier once; id() and geheimnis() hash it together with the type, so
 * both come out the same on each run while these inputs and the counter stay the same. The
 * password is random instead: passwort() returns the stored one and falls back to passwortNeu(),
 * which draws and stores another.
 */
#include "app/Kennung.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace vok {
namespace {

std::array<unsigned char, 32> sha256(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  unsigned int laenge = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &laenge, EVP_sha256(), nullptr);
  return digest;
}

std::string hexGross(const unsigned char* p, std::size_t n) {
  static constexpr char ziffern[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s += ziffern[p[i] >> 4];
    s += ziffern[p[i] & 0x0F];
  }
  return s;
}

// Secure random bytes; the process cannot go on safely without them.
void zufall(unsigned char* p, int n) {
  if (RAND_bytes(p, n) != 1) std::abort();
}

}  // namespace

Kennung::Kennung(std::shared_ptr<Einstellungen> speicher, std::string typ, std::optional<std::string> geraet)
    : speicher_(std::move(speicher)), typ_(std::move(typ)) {
  if (geraet && !geraet->empty()) {
    geraet_ = *geraet;
  } else if (auto ersatz = speicher_->text("ersatzKennung")) {
    geraet_ = *ersatz;
  } else {
    // Stored at once, so the next run finds it and keeps the same ID and secret.
    unsigned char bytes[16];
    zufall(bytes, sizeof bytes);
    geraet_ = hexGross(bytes, sizeof bytes);
    speicher_->setzen("ersatzKennung", geraet_);
  }
}

std::string Kennung::idFuer(const std::string& typ, const std::string& geraet, std::int64_t versuch) {
  std::string text = "VOK-Remote|" + typ + "|" + geraet;
  // Counter 0 adds nothing, so it gives the same ID as a store without "idVersuch"; 1 appends "|1"
  // and changes the whole hash.
  if (versuch >= 1) text += "|" + std::to_string(versuch);
  auto digest = sha256(text);
  std::uint64_t wert = 0;
  // Reads the first eight digest bytes as a little-endian number: byte 7 enters first and ends up
  // highest.
  for (int i = 7; i >= 0; --i) wert = (wert << 8) | digest[static_cast<std::size_t>(i)];
  // The remainder is at most 899,999,999, so the sum runs from 100,000,000 to 999,999,999: nine
  // digits with no leading zero.
  return std::to_string(wert % 900'000'000ULL + 100'000'000ULL);
}

std::string Kennung::id() const {
  return idFuer(typ_, geraet_, speicher_->ganzzahl("idVersuch").value_or(0));
}

std::string Kennung::passwort() const {
  if (auto p = speicher_->text("passwort"); p && !p->empty()) return *p;
  return passwortNeu();
}

std::string Kennung::passwortNeu() const {
  const std::size_t n = std::strlen(passwortZeichen);            // 31
  // 256 % 31 is 8, so the limit is 248: bytes 248 to 255 are drawn again, as they would favour the
  // first eight characters.
  const unsigned grenze = 256 - 256 % static_cast<unsigned>(n);  // reject to stay uniform
  std::string p;
  while (p.size() < static_cast<std::size_t>(passwortLaenge)) {
    unsigned char b = 0;
    zufall(&b, 1);
    if (b >= grenze) continue;
    p += passwortZeichen[b % n];
  }
  speicher_->setzen("passwort", p);
  return p;
}

bool Kennung::erlauben() const {
  return speicher_->wahrheit("erlauben").value_or(true);
}

std::string Kennung::geheimnis() const {
  // The retry counter is left out: a raised "idVersuch" changes the ID but not the secret.
  auto digest = sha256(std::string(geheimnisEtikett) + typ_ + "|" + geraet_);
  return hexGross(digest.data(), digest.size());
}

std::string Kennung::formatiert(const std::string& id) {
  if (id.size() != 9) return id;
  return id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6, 3);
}

}  // namespace vok
