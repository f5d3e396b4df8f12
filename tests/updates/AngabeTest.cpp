/*
 * Checks how a signed statement about a new version is verified and turned into a download plan.
 * Angabe::pruefen takes the payload text, its Base64 signature, a public key and the update host,
 * and returns a variant that holds either a Plan or a Fehler. The tests sign their payloads with
 * key pairs made at run time, so a row can break the signature or the content independently.
 * Further tests look at the values in the plan, at which versions are accepted and at the
 * messages, whose language is set through Sprache and shared between tests.
 */
#include "updates/Angabe.h"

#include <gtest/gtest.h>

#include "TestSchluessel.h"
#include "app/Sprache.h"
#include "netz/Base64.h"
#include "updates/VOKServer.h"

using namespace vok;

namespace {

const std::string host = "vok.example";
// 64 hex digits, the length of a SHA-256. It has to be defined before gut, which is built from it
// during static initialisation.
const std::string sha = std::string(64, 'a');

std::string nutzlast(const std::string& felder) {
  return "{" + felder + "}";
}
const std::string gut = nutzlast(R"("produkt":"vok-remote-macos-client","version":"0.2.0","sha256":")" + sha +
                                 R"(","downloadUrl":"https://vok.example/d/vok-remote-0.2.0-Linux.zip")");

}  // namespace

TEST(Angabe, TabelleDerUnterschriebenenAngaben) {
  Sprache::setzeAktuell("de");
  const auto schluessel = test::TestSchluessel::neu();
  const auto fremd = test::TestSchluessel::neu();
  auto oeffentlich = VOKServer::oeffentlicherSchluessel(schluessel.oeffentlichPem());
  ASSERT_TRUE(oeffentlich);
  auto sig = [&](const std::string& t) { return Base64::kodieren(schluessel.signieren(t)); };

  std::string einByteAnders = gut;
  // The first match is the version field, ahead of the one in the download address, so the payload
  // now says 9.2.0 while the signature still belongs to 0.2.0.
  einByteAnders[einByteAnders.find("0.2.0")] = '9';
  std::string sigKaputt = sig(gut);
  // Picks a letter that differs from the present one, so the signature really changes yet remains
  // made of valid Base64 characters.
  sigKaputt[10] = sigKaputt[10] == 'A' ? 'B' : 'A';

  struct Fall {
    const char* name;
    std::string nutzlast, signatur;
    // No value means that a Plan is expected.
    std::optional<Angabe::Fehler> fehler;
  };
  using F = Angabe::Fehler;
  const std::vector<Fall> faelle{
      {"gueltig", gut, sig(gut), std::nullopt},
      {"ohne Produkt und Version, Pruefsumme gross",
       nutzlast(R"("sha256":")" + std::string(64, 'A') +
                R"(","downloadUrl":"https://www.vok.example/x.zip")"),
       "", std::nullopt},
      {"leer", "", sig(gut), F::keineAngabe},
      {"ohne Unterschrift", gut, "", F::keineAngabe},
      {"ein Byte geaendert", einByteAnders, sig(gut), F::unterschrift},
      {"Unterschrift geaendert", gut, sigKaputt, F::unterschrift},
      {"anderer Schluessel", gut, Base64::kodieren(fremd.signieren(gut)), F::unterschrift},
      {"PSS statt PKCS#1 v1.5", gut, Base64::kodieren(schluessel.signieren(gut, true)), F::unterschrift},
      {"Base64 mit Zeilenumbruch", gut, sig(gut).insert(20, "\n"), F::unterschrift},
      {"kein Base64", gut, "%%%%", F::unterschrift},
      {"abgeschnittene Unterschrift", gut, sig(gut).substr(0, 100), F::unterschrift},
      {"kein Objekt", "[1,2]", "", F::unlesbar},
      {"kein JSON", "version 0.2.0", "", F::unlesbar},
      {"anderes Produkt",
       nutzlast(R"("produkt":"anderes","sha256":")" + sha + R"(","downloadUrl":"https://vok.example/x")"), "",
       F::anderesProgramm},
      {"ohne Pruefsumme", nutzlast(R"("downloadUrl":"https://vok.example/x")"), "", F::pruefsumme},
      {"Pruefsumme zu kurz",
       nutzlast(R"("sha256":")" + sha.substr(1) + R"(","downloadUrl":"https://vok.example/x")"), "",
       F::pruefsumme},
      {"Pruefsumme kein Hex",
       nutzlast(R"("sha256":")" + std::string(63, 'a') + R"(g","downloadUrl":"https://vok.example/x")"), "",
       F::pruefsumme},
      {"ohne Adresse", nutzlast(R"("sha256":")" + sha + R"(")"), "", F::adresse},
      {"http", nutzlast(R"("sha256":")" + sha + R"(","downloadUrl":"http://vok.example/x")"), "", F::adresse},
      {"fremder Host", nutzlast(R"("sha256":")" + sha + R"(","downloadUrl":"https://dl.vok.example/x")"), "",
       F::adresse},
      {"Version mit ..",
       nutzlast(R"("version":"../../x","sha256":")" + sha + R"(","downloadUrl":"https://vok.example/x")"), "",
       F::unlesbar},
      {"Version mit Schraegstrich",
       nutzlast(R"("version":"1/2","sha256":")" + sha + R"(","downloadUrl":"https://vok.example/x")"), "",
       F::unlesbar},
  };
  // A copy, because the loop may fill in the signature.
  for (auto f : faelle) {
    // Cases about the content are signed properly: only the named fault may fail them.
    if (f.signatur.empty() && !f.nutzlast.empty() && f.name != std::string("ohne Unterschrift"))
      f.signatur = sig(f.nutzlast);
    auto r = Angabe::pruefen(f.nutzlast, f.signatur, oeffentlich.get(), host);
    if (f.fehler) {
      ASSERT_TRUE(std::holds_alternative<Angabe::Fehler>(r)) << f.name;
      EXPECT_EQ(std::get<Angabe::Fehler>(r), *f.fehler) << f.name;
    } else {
      // The text after << is evaluated only when the assertion fails, and then the variant holds a
      // Fehler, so std::get does not throw.
      ASSERT_TRUE(std::holds_alternative<Angabe::Plan>(r))
          << f.name << ": " << static_cast<int>(std::get<Angabe::Fehler>(r));
    }
  }
  // Without a key nothing verifies.
  auto ohne = Angabe::pruefen(gut, sig(gut), nullptr, host);
  EXPECT_EQ(std::get<Angabe::Fehler>(ohne), F::unterschrift);
}

TEST(Angabe, PlanAusGueltigerAngabe) {
  const auto schluessel = test::TestSchluessel::neu();
  auto oeffentlich = VOKServer::oeffentlicherSchluessel(schluessel.oeffentlichPem());
  const auto t =
      nutzlast(R"("sha256":")" + std::string(64, 'F') + R"(","downloadUrl":"https://vok.example/x.zip")");
  auto r = Angabe::pruefen(t, Base64::kodieren(schluessel.signieren(t)), oeffentlich.get(), host);
  ASSERT_TRUE(std::holds_alternative<Angabe::Plan>(r));
  const auto& plan = std::get<Angabe::Plan>(r);
  // The version is optional in the statement: a missing one becomes an empty string, not an error.
  EXPECT_EQ(plan.version, "");
  // The checksum was signed in capitals and comes out in lower case, so it can be compared as text
  // with a lower-case digest.
  EXPECT_EQ(plan.sha256, std::string(64, 'f'));
  EXPECT_EQ(plan.url, "https://vok.example/x.zip");
}

TEST(Angabe, VersionAlsDateiname) {
  // The empty string counts as usable because a statement may leave the version out. Single dots
  // are fine, but two in a row are refused, even inside "1..2".
  for (const char* gut : {"0.2.0", "1.0.0-beta_2", "2024.01", ""})
    EXPECT_TRUE(Angabe::versionBrauchbar(gut)) << gut;
  for (const char* schlecht : {"..", "1..2", "a/b", "a\\b", "1 2", "ä", "1.0\n"})
    EXPECT_FALSE(Angabe::versionBrauchbar(schlecht)) << schlecht;
}

TEST(Angabe, Texte) {
  Sprache::setzeAktuell("de");
  EXPECT_EQ(Angabe::text(Angabe::Fehler::adresse, "vok.example"),
            "Die Adresse der neuen Version zeigt nicht auf vok.example.");
  Sprache::setzeAktuell("en");
  EXPECT_EQ(Angabe::text(Angabe::Fehler::unterschrift, "h"),
            "The information about the new version has no valid signature.");
  // Puts the language back for tests that run later in the same process.
  Sprache::setzeAktuell("de");
}
