// Sealed kind-53 records of 256 KiB through Verbindung over loopback TCP
// (sender thread to a reading thread), against the single-core AES-256-GCM
// seal speed of the same OpenSSL in the same process.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "Paar.h"
#include "netz/Verbindung.h"

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::size_t satzGroesse = 256 * 1024;

double sekunden(Uhr::duration d) {
  return std::chrono::duration<double>(d).count();
}

// MB/s of sealing satzGroesse blocks on one core for about a second.
double siegelMBs() {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const vok::Daten schluessel(32, 3), nonce(12, 0), klar(satzGroesse, 0x5A);
  vok::Daten geheim(satzGroesse + 16);
  std::size_t bytes = 0;
  const auto anfang = Uhr::now();
  while (Uhr::now() - anfang < std::chrono::seconds(1)) {
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, schluessel.data(), nonce.data());
    EVP_EncryptUpdate(ctx.get(), geheim.data(), &n, klar.data(), static_cast<int>(klar.size()));
    EVP_EncryptFinal_ex(ctx.get(), geheim.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, geheim.data() + satzGroesse);
    bytes += satzGroesse;
  }
  return static_cast<double>(bytes) / 1e6 / sekunden(Uhr::now() - anfang);
}

// MB/s of payload from senden() on one side to lesen() on the other.
double verbindungMBs(int saetze) {
  auto [innen, aussen] = vok::bench::paar();
  auto sender = std::make_shared<vok::Verbindung>(innen, false);
  auto empfaenger = std::make_shared<vok::Verbindung>(aussen, false);
  const vok::Daten a(32, 1), b(32, 2);
  sender->verschluesseln(a, b);
  empfaenger->verschluesseln(b, a);
  const vok::Daten block(satzGroesse, 0x42);
  const auto anfang = Uhr::now();
  std::thread leser([&] {
    for (int i = 0; i < saetze; ++i) {
      if (!empfaenger->lesen(std::chrono::seconds(30))) {
        std::fprintf(stderr, "Lesen scheiterte bei Satz %d\n", i);
        return;
      }
    }
  });
  for (int i = 0; i < saetze; ++i) sender->senden(vok::Art::dateiTeil, block);
  leser.join();
  return static_cast<double>(satzGroesse) * saetze / 1e6 / sekunden(Uhr::now() - anfang);
}

}  // namespace

int main() {
  verbindungMBs(64);  // warm-up
  double siegel = 0, verbindung = 0;
  // Best of three for each, interleaved, so both see the same machine load.
  for (int runde = 0; runde < 3; ++runde) {
    siegel = std::max(siegel, siegelMBs());
    verbindung = std::max(verbindung, verbindungMBs(2000));
  }
  std::printf("AES-256-GCM versiegeln, ein Kern:      %9.1f MB/s (Referenz)\n", siegel);
  std::printf("Verbindung, Art 53 zu 256 KiB, TCP lo: %9.1f MB/s\n", verbindung);
  std::printf("Verhaeltnis Verbindung/Versiegeln:     %9.3f\n", verbindung / siegel);
  return 0;
}
