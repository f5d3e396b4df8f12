/*
 * Pins the byte layout of clear and sealed records and checks what the record reader accepts.
 * Sealed records are opened by a decryption written directly on OpenSSL, so a mistake shared by
 * sealing and reading would still show. The reading tests first push prepared bytes into a
 * loopback socket pair and then read in the same thread, which works because the streams fit into
 * the socket buffers. A refused stream must give no record, close the channel and leave the
 * counter alone.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <thread>

#include "Schleife.h"
#include "netz/Netz.h"
#include "netz/Satz.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using test::allesSchreiben;
using test::kanalPaar;

// Opens a sealed record with OpenSSL directly, to pin the nonce layout.
std::optional<Daten> unabhaengigOeffnen(const Daten& schluessel, const Daten& nonce, const Daten& satz) {
  // Length after the four-byte prefix: ciphertext plus the 16-byte tag. For "hallo" the record has
  // 26 bytes, so l is 22 and 6 plaintext bytes remain. The record must hold at least 20 bytes, or
  // the unsigned subtractions wrap.
  const std::size_t l = satz.size() - 4;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, schluessel.data(), nonce.data());
  Daten klar(l - 16);
  int n = 0;
  EVP_DecryptUpdate(ctx.get(), klar.data(), &n, satz.data() + 4, static_cast<int>(l - 16));
  Daten etikett(satz.end() - 16, satz.end());
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, etikett.data());
  unsigned char rest[16];
  // GCM hands out plaintext before the tag is checked, so klar counts only once this call
  // succeeds; the tag has to be set before it.
  if (EVP_DecryptFinal_ex(ctx.get(), rest, &n) != 1) return std::nullopt;
  return klar;
}

// Kinds as raw wire bytes: these tests are about the record format.
constexpr Art roh(int n) {
  return static_cast<Art>(n);
}

TEST(Satz, KlarUndVersiegeltAufDemDraht) {
  EXPECT_EQ(Satz::klar(roh(7), datenAus("ab")), (Daten{7, 2, 0, 0, 0, 'a', 'b'}));
  const Daten k(32, 0x42);
  const auto satz = Satz::versiegeln(k, 1, roh(9), datenAus("hallo"));
  ASSERT_TRUE(satz);
  EXPECT_EQ(Netz::le32(*satz, 0), 1 + 5 + 16);
  EXPECT_EQ(satz->size(), 4u + 22u);
  Daten nonce(12, 0);
  // An all-zero nonce belongs to counter 0 and must not open a record sealed with counter 1, whose
  // low byte sits at nonce index 4.
  EXPECT_FALSE(unabhaengigOeffnen(k, nonce, *satz));
  nonce[4] = 1;
  const auto klar = unabhaengigOeffnen(k, nonce, *satz);
  ASSERT_TRUE(klar);
  EXPECT_EQ(*klar, (Daten{9, 'h', 'a', 'l', 'l', 'o'}));
  EXPECT_FALSE(Satz::versiegeln(Daten(31, 1), 0, roh(1), {}));
}

// Each case is the byte stream a peer sends; the reader either yields the
// record or closes the channel.
TEST(Satz, LesenGrenzenUndVerfaelschung) {
  const Daten k(32, 0x17);
  const auto siegel = [&](std::uint64_t z, int art, const Daten& inhalt) {
    return *Satz::versiegeln(k, z, roh(art), inhalt);
  };
  Daten gekippt = siegel(0, 5, datenAus("abc"));
  // Index 6 is the encrypted 'b': four prefix bytes, then the kind, then 'a'. One flipped bit
  // there must fail authentication.
  gekippt[6] ^= 0x10;
  Daten nurEtikett;
  // Length 16 leaves room for the tag alone; with the kind byte the shortest valid length is 17,
  // as in the case "siegel nur art".
  Netz::anhaengen32(nurEtikett, 16);
  nurEtikett.insert(nurEtikett.end(), 16, 0);
  Daten zuGrossSiegel;
  Netz::anhaengen32(zuGrossSiegel, static_cast<std::size_t>(Satz::siegelGroesste) + 1);
  Daten negativ = {4, 0xFF, 0xFF, 0xFF, 0xFF};
  Daten zuGrossKlar = {4};
  Netz::anhaengen32(zuGrossKlar, static_cast<std::size_t>(Satz::klarGroesste) + 1);

  struct Fall {
    const char* name;
    bool mitSchluessel;
    Daten strom;
    std::optional<std::pair<std::uint8_t, Daten>> erwartet;
  };
  const Fall faelle[] = {
      {"klar leer", false, Satz::klar(roh(8), {}), std::pair<std::uint8_t, Daten>{8, {}}},
      {"klar", false, Satz::klar(roh(8), datenAus("xy")), std::pair<std::uint8_t, Daten>{8, datenAus("xy")}},
      {"klar negativ", false, negativ, std::nullopt},
      {"klar zu gross", false, zuGrossKlar, std::nullopt},
      {"klar gekuerzt", false, Daten{4, 9, 0, 0, 0, 'a'}, std::nullopt},
      {"siegel nur art", true, siegel(0, 11, {}), std::pair<std::uint8_t, Daten>{11, {}}},
      {"siegel", true, siegel(0, 5, datenAus("abc")), std::pair<std::uint8_t, Daten>{5, datenAus("abc")}},
      {"siegel falscher zaehler", true, siegel(1, 5, datenAus("abc")), std::nullopt},
      {"siegel gekippt", true, gekippt, std::nullopt},
      {"siegel L=16", true, nurEtikett, std::nullopt},
      {"siegel zu gross", true, zuGrossSiegel, std::nullopt},
  };
  for (const auto& f : faelle) {
    auto [kanal, gegenueber] = kanalPaar();
    allesSchreiben(gegenueber.get(), f.strom.data(), f.strom.size());
    ::shutdown(gegenueber.get(), SHUT_WR);
    // Starts at 0, so the record sealed with counter 1 does not open. Only a sealed record that
    // opens moves it on.
    std::uint64_t zaehler = 0;
    const auto n = Satz::lesen(*kanal, f.mitSchluessel ? &k : nullptr, zaehler, std::chrono::seconds(2));
    ASSERT_EQ(n.has_value(), f.erwartet.has_value()) << f.name;
    if (n) {
      EXPECT_EQ(byte(n->art), f.erwartet->first) << f.name;
      EXPECT_EQ(n->inhalt, f.erwartet->second) << f.name;
      EXPECT_EQ(zaehler, f.mitSchluessel ? 1u : 0u) << f.name;
    } else {
      EXPECT_FALSE(kanal->offen()) << f.name;
      EXPECT_EQ(zaehler, 0u) << f.name;
    }
  }
}

// Five bytes announcing 64 MiB must not make the reader reserve 64 MiB.
TEST(Satz, AngekuendigteLaengeWirdNichtVorabReserviert) {
  auto [kanal, gegenueber] = kanalPaar();
  Daten kopf = {4};
  Netz::anhaengen32(kopf, static_cast<std::size_t>(Satz::klarGroesste));
  kopf.insert(kopf.end(), 1000, 'x');
  allesSchreiben(gegenueber.get(), kopf.data(), kopf.size());
  const auto vorher = mallinfo2().uordblks;
  std::size_t waehrend = 0;
  // Samples while the reader is still waiting for the rest of the announced content, then closes
  // the channel under it.
  std::thread beobachter([&] {
    std::this_thread::sleep_for(300ms);
    waehrend = mallinfo2().uordblks;
    kanal->schliessen();
  });
  std::uint64_t z = 0;
  EXPECT_FALSE(Satz::lesen(*kanal, nullptr, z, std::chrono::seconds(5)));
  beobachter.join();
  EXPECT_LT(waehrend, vorher + 8 * 1024 * 1024);
}

}  // namespace
}  // namespace vok
