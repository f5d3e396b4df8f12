// Complete handshakes per second over loopback (with key exchange, reference
// helper against Handschlag::pruefen), against raw P-256 ECDH operations per
// second of the same OpenSSL in the same process.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "Paar.h"
#include "basis/Json.h"
#include "helfer/HelferSitzung.h"
#include "netz/Handschlag.h"

namespace {

using Uhr = std::chrono::steady_clock;

double sekunden(Uhr::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Generates both keys before the clock starts, so only the context setup, the peer assignment and
// the derivation are timed. The loop checks the time between derivations, and the last one can end
// past the second; dividing by the time really elapsed accounts for that.
double ecdhProSekunde() {
  using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  const Pkey eigener(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  const Pkey anderer(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  unsigned char geheim[64];
  int zahl = 0;
  const auto anfang = Uhr::now();
  while (Uhr::now() - anfang < std::chrono::seconds(1)) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(eigener.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    // EVP_PKEY_derive reads the buffer size from here and writes the secret's length back, so it
    // has to be set anew each time. A P-256 secret takes 32 of the 64 bytes.
    std::size_t laenge = sizeof geheim;
    EVP_PKEY_derive_init(ctx.get());
    EVP_PKEY_derive_set_peer(ctx.get(), anderer.get());
    EVP_PKEY_derive(ctx.get(), geheim, &laenge);
    ++zahl;
  }
  return zahl / sekunden(Uhr::now() - anfang);
}

// Runs the handshakes strictly one after another, so the rate also contains the TCP connect, the
// accept and starting a thread for each helper.
double handschlaegeProSekunde(int anzahl) {
  vok::bench::Hoerer h;
  vok::HandschlagWerte werte;
  werte.id = "123456789";
  werte.passwort = "abc123";
  werte.erlaubt = true;
  vok::Fehlversuche fehler;
  vok::HelferZugang zugang;
  zugang.passwort = "abc123";
  const auto anfang = Uhr::now();
  int angenommen = 0;
  for (int i = 0; i < anzahl; ++i) {
    // The helper needs a thread of its own: anmelden depends on the answer that this thread sends
    // only after accepting and checking the connection.
    auto helfer = std::async(std::launch::async, [&] {
      auto s = vok::HelferSitzung::verbinden("127.0.0.1", h.port());
      return s && s->anmelden(zugang).stand == vok::HelferStand::angenommen;
    });
    auto kanal = std::make_shared<vok::Kanal>(h.annehmen());
    kanal->starten(vok::Kanal::startZeit);
    auto v = std::make_shared<vok::Verbindung>(kanal, false);
    if (vok::Handschlag::pruefen(v, werte, fehler))
      v->senden(vok::Art::antwort, vok::json::daten({{"ok", true}}));
    // get() blocks until the helper is finished, so two rounds never overlap on the listener.
    angenommen += helfer.get() ? 1 : 0;
  }
  const double rate = anzahl / sekunden(Uhr::now() - anfang);
  if (angenommen != anzahl) std::fprintf(stderr, "nur %d von %d angenommen\n", angenommen, anzahl);
  return rate;
}

}  // namespace

int main() {
  handschlaegeProSekunde(20);  // warm-up
  double ecdh = 0, handschlaege = 0;
  // Takes the best of three alternating rounds, so that a short load spike does not decide either
  // side of the ratio.
  for (int runde = 0; runde < 3; ++runde) {
    ecdh = std::max(ecdh, ecdhProSekunde());
    handschlaege = std::max(handschlaege, handschlaegeProSekunde(300));
  }
  std::printf("P-256 ECDH roh:                     %9.1f /s (Referenz)\n", ecdh);
  std::printf("Handschlaege mit Schluesseltausch:  %9.1f /s\n", handschlaege);
  std::printf("Verhaeltnis Handschlaege/ECDH:      %9.4f\n", handschlaege / ecdh);
  return 0;
}
