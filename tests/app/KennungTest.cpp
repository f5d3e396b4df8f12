/*
 * Pins down how the id, the secret and the password of a device come about and which of them live
 * in the settings store. The id follows from platform, device text and a stored counter, while the
 * secret ignores that counter. The tests change settings behind a live Kennung and ask it again,
 * so they also fix what it does with missing, empty or wrongly typed values. The temporary folder
 * is declared before the store, so it is removed after the store's local handle is gone.
 */
#include "app/Kennung.h"

#include <gtest/gtest.h>

#include <regex>

#include "TempOrdner.h"
#include "netz/Anmeldung.h"

using namespace vok;

namespace {
std::shared_ptr<Einstellungen> leer(const TempOrdner& t) {
  return Einstellungen::oeffnen(t.pfad(), "dom");
}
}  // namespace

TEST(Kennung, RechenbeispielUndZaehler) {
  EXPECT_EQ(Kennung::idFuer("mac", "ABC", 0), "962872145");
  EXPECT_EQ(Kennung::idFuer("mac", "ABC", 1), "826233844");

  TempOrdner t;
  auto speicher = leer(t);
  Kennung k(speicher, "mac", "ABC");
  EXPECT_EQ(k.id(), "962872145");
  speicher->setzen("idVersuch", 1);
  EXPECT_EQ(k.id(), "826233844");  // read fresh, not cached
  speicher->setzen("idVersuch", "1");
  EXPECT_EQ(k.id(), "962872145");  // wrong type counts as 0
}

TEST(Kennung, IdImmerNeunStelligOhneFuehrendeNull) {
  for (int i = 0; i < 2000; ++i) {
    // The counter cycles through 0, 1 and 2, so GERAET4 is tried with 1.
    auto id = Kennung::idFuer("mac", "GERAET" + std::to_string(i), i % 3);
    ASSERT_EQ(id.size(), 9u) << id;
    ASSERT_NE(id[0], '0');
  }
}

TEST(Kennung, ErsatzKennungWirdEinmalGezogenUndBehalten) {
  TempOrdner t;
  auto speicher = leer(t);
  Kennung a(speicher, "mac", std::nullopt);
  EXPECT_TRUE(std::regex_match(a.geraet(), std::regex("[0-9A-F]{32}")));
  EXPECT_EQ(speicher->text("ersatzKennung"), a.geraet());
  // A second oeffnen() on the same folder and an empty device text: "" counts as no device, like
  // nullopt, so the stored replacement is used again.
  Kennung b(Einstellungen::oeffnen(t.pfad(), "dom"), "mac", "");
  EXPECT_EQ(b.geraet(), a.geraet());
  EXPECT_EQ(b.id(), a.id());
  Kennung echt(speicher, "mac", "HW-UUID");
  EXPECT_EQ(echt.geraet(), "HW-UUID");
}

TEST(Kennung, PasswortAusDemAlphabet) {
  TempOrdner t;
  auto speicher = leer(t);
  Kennung k(speicher, "mac", "ABC");
  std::set<char> gesehen;
  // 300 passwords give 1800 characters, about 58 for each of the 31 if drawn evenly, so a missing
  // one is hardly chance.
  for (int i = 0; i < 300; ++i) {
    auto p = k.passwortNeu();
    // The alphabet leaves out i, l, o, 0 and 1.
    ASSERT_TRUE(std::regex_match(p, std::regex("[a-hjkmnp-z2-9]{6}"))) << p;
    EXPECT_EQ(speicher->text("passwort"), p);
    gesehen.insert(p.begin(), p.end());
  }
  EXPECT_EQ(gesehen.size(), 31u);  // every character of the alphabet turns up
  EXPECT_EQ(k.passwort(), speicher->text("passwort"));
  // An empty stored password counts as none: passwort() then draws one and stores it.
  speicher->setzen("passwort", "");
  auto ersetzt = k.passwort();
  EXPECT_EQ(ersetzt.size(), 6u);
  EXPECT_EQ(speicher->text("passwort"), ersetzt);
}

TEST(Kennung, ErlaubenMitVorgabe) {
  TempOrdner t;
  auto speicher = leer(t);
  Kennung k(speicher, "mac", "ABC");
  EXPECT_TRUE(k.erlauben());
  speicher->setzen("erlauben", false);
  EXPECT_FALSE(k.erlauben());
  // A number is not a bool, so the default true applies, although 0 would convert to false.
  speicher->setzen("erlauben", 0);
  EXPECT_TRUE(k.erlauben());
}

TEST(Kennung, GeheimnisHaengtNichtVomZaehlerAb) {
  TempOrdner t;
  auto speicher = leer(t);
  Kennung k(speicher, "mac", "ABC");
  auto g = k.geheimnis();
  EXPECT_TRUE(std::regex_match(g, std::regex("[0-9A-F]{64}")));
  speicher->setzen("idVersuch", 4);
  EXPECT_EQ(k.geheimnis(), g);
  EXPECT_NE(Kennung(speicher, "mac", "ABD").geheimnis(), g);
  EXPECT_EQ(std::string(Kennung::geheimnisEtikett).size(), 21u);
}

TEST(Kennung, Formatiert) {
  // Only the nine-digit text is grouped; eight digits, ten digits and the empty text come back
  // unchanged.
  const std::pair<std::string, std::string> faelle[] = {
      {"962872145", "962 872 145"}, {"12345678", "12345678"}, {"1234567890", "1234567890"}, {"", ""}};
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(Kennung::formatiert(ein), aus) << ein;
}

TEST(Anmeldung, Anzeige) {
  EXPECT_EQ((Anmeldung{"Anna", "", false}).anzeige(), "Anna");
  EXPECT_EQ((Anmeldung{"Anna", "Anna", false}).anzeige(), "Anna");
  EXPECT_EQ((Anmeldung{"Anna", "Laptop", false}).anzeige(), "Anna (Laptop)");
}
