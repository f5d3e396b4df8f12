/*
 * Compares the cryptographic building blocks with published vectors, with OpenSSL's own results
 * and with each other. Hashes, HMAC and HKDF come first, then the password proof that uses HMAC on
 * a normalised password, then Base64, and last the key exchange that both sides must derive alike.
 * Most inputs are fixed, so a changed result points to a changed algorithm and would also break
 * logins between differing peers.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <cstring>

#include "netz/Base64.h"
#include "netz/Kleinschreibung.h"
#include "netz/Krypto.h"
#include "netz/Schluesseltausch.h"

namespace vok {
namespace {

// Two digits make one byte, so "0a0b" gives 0x0A and 0x0B. A single digit left at the end is
// ignored.
Daten ausHex(std::string_view h) {
  Daten d;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    d.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return d;
}

// Only a view, nothing is copied: the text must live as long as the span is used.
std::span<const std::uint8_t> bytes(std::string_view t) {
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

TEST(Krypto, HexUndSha256) {
  EXPECT_EQ(Krypto::hex(Daten{0x00, 0x01, 0xAB}), "0001AB");
  EXPECT_EQ(Krypto::hex(Daten{0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(Krypto::hex(Daten{}), "");
  EXPECT_EQ(Krypto::hex(Krypto::sha256(bytes("abc"))),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block), with the
// message split into parts in different ways.
TEST(Krypto, HmacNachRfc4231) {
  struct Fall {
    Daten schluessel;
    std::string nachricht;
    const char* mac;
  };
  const Fall faelle[] = {
      {Daten(20, 0x0b), "Hi There", "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      {datenAus("Jefe"), "what do ya want for nothing?",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      {Daten(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
  };
  for (const auto& f : faelle) {
    const auto n = bytes(f.nachricht);
    EXPECT_EQ(Krypto::hex(Krypto::hmac(f.schluessel, {n})), f.mac);
    // The same message as the first three bytes, an empty part and the rest. The parts must count
    // as one continuous message, so neither the split nor the empty part may alter the result.
    EXPECT_EQ(Krypto::hex(Krypto::hmac(f.schluessel, {n.first(3), n.subspan(3, 0), n.subspan(3)})), f.mac);
  }
}

TEST(Krypto, HmacMitLeeremSchluessel) {
  unsigned char erwartet[32];
  unsigned int laenge = 0;
  HMAC(EVP_sha256(), "", 0, reinterpret_cast<const unsigned char*>("x"), 1, erwartet, &laenge);
  // The reference value comes straight from the library, with a key length of 0.
  EXPECT_EQ(Krypto::hmac(Daten{}, {bytes("x")}), Daten(erwartet, erwartet + 32));
}

// RFC 5869 test case 1: one output block, never more than 32 bytes.
TEST(Krypto, HkdfNachRfc5869) {
  const Daten ikm(22, 0x0b);
  const Daten salz = ausHex("000102030405060708090a0b0c");
  const Daten info = ausHex("f0f1f2f3f4f5f6f7f8f9");
  const std::string okm = "3CB25F25FAACD57A90434F64D0362F2A2D2D0A90CF1A5A4C5DB02D56ECC4C5BF";
  // The published output has 42 bytes, of which the constant holds the first 32. A request for 42
  // therefore gives the same as one for 32, and 16 bytes are the first 32 hex digits.
  EXPECT_EQ(Krypto::hex(Krypto::hkdf(ikm, salz, info, 32)), okm);
  EXPECT_EQ(Krypto::hex(Krypto::hkdf(ikm, salz, info, 42)), okm);
  EXPECT_EQ(Krypto::hex(Krypto::hkdf(ikm, salz, info, 16)), okm.substr(0, 32));
}

// Passwords that must give the same proof as their trimmed lower-case form.
TEST(Krypto, NachweisNormalisiert) {
  const Daten a = datenAus("zufall-zufall-16");
  struct Fall {
    const char* eingabe;
    const char* norm;
  };
  // Trimming covers Unicode spaces such as U+3000 and U+2028, not just ASCII. Lower-casing is not
  // simply one character for one: a capital sigma becomes the final form only at the end of a
  // word, and U+0130 turns into two code points. Another implementation of the helper has to agree
  // on these rows, or the same password would give different proofs.
  const Fall faelle[] = {
      {"  abc123 ", "abc123"},
      {"abc123\n", "abc123"},
      {"\t\r\nABC123\u2028", "abc123"},
      {"\u3000\u00A0abc\u2003", "abc"},
      {"\u00C4BC", "\u00E4bc"},                                  // Latin-1
      {"\u0139\u0150\u01C4", "\u013A\u0151\u01C6"},              // Latin Extended-A/B
      {"\u1E9E\u1EA0", "\u00DF\u1EA1"},                          // Latin Extended Additional
      {"\u0391\u0392\u0393\u0386", "\u03B1\u03B2\u03B3\u03AC"},  // Greek
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3\u039F", "\u03C3\u03BF"},                          // sigma not at the end
      {"\u041F\u0420\u0418\u0412\u0415\u0422\u0401",
       "\u043F\u0440\u0438\u0432\u0435\u0442\u0451"},  // Cyrillic
      {"\u0531\u0556", "\u0561\u0586"},                // Armenian
      {"\u10A0\u10C5\u1C90", "\u2D00\u2D25\u10D0"},    // Georgian
      {"\uFF21\uFF3A", "\uFF41\uFF5A"},                // fullwidth
      {"\U00010400", "\U00010428"},                    // Deseret
      {"\u0130", "i\u0307"},                           // dotted capital I
      {"a b", "a b"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Krypto::normalisieren(f.eingabe), f.norm) << f.eingabe;
    // The proof is the HMAC over the random bytes, keyed with the UTF-8 bytes of the normalised
    // password.
    EXPECT_EQ(Krypto::nachweis(f.eingabe, a, std::nullopt, std::nullopt), Krypto::hmac(bytes(f.norm), {a}))
        << f.eingabe;
  }
  // Spaces inside count.
  EXPECT_NE(Krypto::nachweis("a b", a, std::nullopt, std::nullopt),
            Krypto::nachweis("ab", a, std::nullopt, std::nullopt));
}

// The two optional parts count only together: with just one of them the proof equals the one
// without either. With both, the message is a, b and c in that order, here "abc".
TEST(Krypto, NachweisTeile) {
  const Daten a = datenAus("a"), b = datenAus("b"), c = datenAus("c");
  const auto nur = Krypto::nachweis("pw", a, std::nullopt, std::nullopt);
  EXPECT_EQ(Krypto::nachweis("pw", a, std::span<const std::uint8_t>(b), std::nullopt), nur);
  EXPECT_EQ(Krypto::nachweis("pw", a, std::nullopt, std::span<const std::uint8_t>(c)), nur);
  EXPECT_EQ(Krypto::nachweis("pw", a, std::span<const std::uint8_t>(b), std::span<const std::uint8_t>(c)),
            Krypto::hmac(bytes("pw"), {datenAus("abc")}));
  // An empty password keys with 0x00.
  EXPECT_EQ(Krypto::nachweis("  ", a, std::nullopt, std::nullopt), Krypto::hmac(Daten{0}, {a}));
}

TEST(Krypto, UngueltigesUtf8) {
  // Sequences cut short, bytes that UTF-8 does not use, a surrogate, an overlong form and a value
  // above U+10FFFF. They are replaced by U+FFFD instead of failing, so a proof of the usual 32
  // bytes still results.
  const std::string kaputt[] = {"\xC3",         "\xFF\xFE", "ab\xE2\x82",
                                "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
  for (const auto& k : kaputt) {
    const auto n = Krypto::normalisieren(k);
    EXPECT_NE(n.find("\xEF\xBF\xBD"), std::string::npos) << Krypto::hex(bytes(k));
    EXPECT_EQ(Krypto::nachweis(k, Daten{1}, std::nullopt, std::nullopt).size(), 32u);
  }
  // The valid pair C3 84 is lower-cased to C3 A4, and the lone C3 after it becomes the replacement
  // character.
  EXPECT_EQ(Kleinschreibung::klein("\xC3\x84\xC3"), "\xC3\xA4\xEF\xBF\xBD");
}

TEST(Krypto, GleichInKonstanterZeit) {
  EXPECT_TRUE(Krypto::gleich(Daten{}, Daten{}));
  EXPECT_FALSE(Krypto::gleich(Daten(31, 1), Daten(32, 1)));
  EXPECT_TRUE(Krypto::gleich(Daten(32, 7), Daten(32, 7)));
  // Differences in the last and in the first byte are tried separately, so a comparison that stops
  // short at either end is noticed.
  Daten x(32, 7);
  x[31] = 8;
  EXPECT_FALSE(Krypto::gleich(x, Daten(32, 7)));
  x[31] = 7;
  x[0] = 0;
  EXPECT_FALSE(Krypto::gleich(x, Daten(32, 7)));
}

TEST(Base64, StrengesDekodieren) {
  struct Fall {
    const char* text;
    std::optional<std::string> inhalt;
  };
  // Refused are missing padding, line breaks, the URL alphabet, misplaced padding and data after
  // the padding. Empty text is valid and gives empty content.
  const Fall faelle[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"Zm9", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm\n9v", std::nullopt},
      {"Zm-v", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg=a", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"====", std::nullopt},
  };
  for (const auto& f : faelle) {
    const auto d = Base64::dekodieren(f.text);
    ASSERT_EQ(d.has_value(), f.inhalt.has_value()) << f.text;
    if (d) {
      EXPECT_EQ(textAus(*d), *f.inhalt) << f.text;
    }
  }
  // Lengths 0 to 69 cover all three remainders modulo 3, and with them each form of padding.
  for (std::size_t n = 0; n < 70; ++n) {
    Daten d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_EQ(Base64::dekodieren(Base64::kodieren(d)), d);
  }
}

TEST(Schluesseltausch, BeideSeitenLeitenDieselbenSchluesselAb) {
  const Schluesseltausch gast, helfer;
  const Daten g = gast.oeffentlich(), h = helfer.oeffentlich();
  ASSERT_EQ(g.size(), 91u);
  ASSERT_EQ(h.size(), 91u);
  const Daten zufall(16, 9);
  // Each side passes the other's public key first, but then both keys in the same order, guest
  // before helper. They enter the salt, so a swapped order would give the two sides different
  // keys.
  const auto seiteGast = gast.ableiten(h, zufall, g, h);
  const auto seiteHelfer = helfer.ableiten(g, zufall, g, h);
  ASSERT_TRUE(seiteGast && seiteHelfer);
  EXPECT_EQ(seiteGast->first, seiteHelfer->first);
  EXPECT_EQ(seiteGast->second, seiteHelfer->second);
  EXPECT_NE(seiteGast->first, seiteGast->second);
  EXPECT_EQ(seiteGast->first.size(), 32u);
  // Derivation as composed from the primitives.
  const auto geheim = gast.geheimnis(h);
  ASSERT_TRUE(geheim);
  // The salt is the 16 random bytes followed by both public keys of 91 bytes, 198 in all. The
  // shared secret is hashed before it goes into HKDF, and the label selects the first key of the
  // pair.
  Daten salz = zufall;
  salz.insert(salz.end(), g.begin(), g.end());
  salz.insert(salz.end(), h.begin(), h.end());
  EXPECT_EQ(seiteGast->first,
            Krypto::hkdf(Krypto::sha256(*geheim), salz, bytes("vok-remote gegenstelle->helfer"), 32));
}

TEST(Schluesseltausch, OeffentlicherSchluesselIstDasDerDerBibliothekUndJedesMalNeu) {
  // Empty at first, then the previous round's key, so the comparison below shows that a new object
  // brings a new key.
  Daten vorher;
  for (int i = 0; i < 20; ++i) {
    const Schluesseltausch t;
    const Daten der = t.oeffentlich();
    // The library's own encoding of the same key, read back from ours.
    const unsigned char* z = der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> p(
        d2i_PUBKEY(nullptr, &z, static_cast<long>(der.size())), &EVP_PKEY_free);
    ASSERT_TRUE(p);
    // Decoding moves z past what it has read; at the end of the data there are no surplus bytes.
    EXPECT_EQ(z, der.data() + der.size());
    // With a null pointer i2d_PUBKEY only reports the length. The second call writes the bytes and
    // moves w, which is why w is a separate pointer.
    Daten bibliothek(static_cast<std::size_t>(i2d_PUBKEY(p.get(), nullptr)));
    unsigned char* w = bibliothek.data();
    i2d_PUBKEY(p.get(), &w);
    EXPECT_EQ(Krypto::hex(der), Krypto::hex(bibliothek));
    EXPECT_NE(der, vorher);
    vorher = der;
  }
}

TEST(Schluesseltausch, UnbrauchbareSchluessel) {
  const Schluesseltausch gast;
  Daten gut = Schluesseltausch().oeffentlich();
  // A valid key with one byte too many. A decoder that reads only as far as the key extends would
  // accept it, so the full length has to be checked.
  Daten angehaengt = gut;
  angehaengt.push_back(0);
  Daten gekippt = gut;
  gekippt.back() ^= 0x01;  // the point leaves the curve
  // A P-384 key in valid DER.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> p384(EVP_EC_gen("P-384"), &EVP_PKEY_free);
  Daten fremdeKurve(static_cast<std::size_t>(i2d_PUBKEY(p384.get(), nullptr)));
  unsigned char* z = fremdeKurve.data();
  i2d_PUBKEY(p384.get(), &z);
  // In order: empty, right length but only zeros, cut off after 50 bytes, one byte too many, a
  // point off the curve and a valid key on another curve. Each must give no keys at all.
  const Daten faelle[] = {Daten{},    Daten(91, 0), Daten(gut.begin(), gut.begin() + 50),
                          angehaengt, gekippt,      fremdeKurve};
  for (const auto& f : faelle) {
    EXPECT_FALSE(gast.ableiten(f, Daten(16), gast.oeffentlich(), f)) << Krypto::hex(f);
  }
}

}  // namespace
}  // namespace vok
