// Reading the cloud's answers and keeping used tokens: pure logic and the
// used-token file.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "TempOrdner.h"
#include "basis/Daten.h"
#include "cloud/BenutzteAusweise.h"
#include "cloud/CloudAntwort.h"
#include "cloud/CloudModul.h"

using vok::BenutzteAusweise;
using vok::CloudAntwort;
using vok::datenAus;

TEST(CloudAdresse, Normalisierung) {
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"  cloud.example.org// ", "https://cloud.example.org"},
      {"\n\tcloud.example.org/pfad/\n", "https://cloud.example.org/pfad"},
      {"HTTP://Cloud.Example.org/", "HTTP://Cloud.Example.org"},
      {"https://cloud.example.org", "https://cloud.example.org"},
      {"hTtPs://x", "hTtPs://x"},
      {"\xC2\xA0x\xE2\x80\xA8", "https://x"},  // no-break space, line separator
      {"///", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(vok::CloudModul::adresseNormal(ein), aus) << ein;
}

// The key and a kern object are required, while basis and instanz are optional. A basis of the
// wrong type, such as 5, counts as absent and does not spoil the pairing.
TEST(CloudAntwort, Kopplung) {
  auto k =
      CloudAntwort::kopplung(datenAus(R"({"modul_schluessel":"K-1","kern":{"basis":"b","instanz":"i"}})"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->schluessel, "K-1");
  EXPECT_EQ(k->basis, "b");
  EXPECT_EQ(k->instanz, "i");
  auto ohne = CloudAntwort::kopplung(datenAus(R"({"modul_schluessel":"K","kern":{"basis":5}})"));
  ASSERT_TRUE(ohne);
  EXPECT_FALSE(ohne->basis);
  EXPECT_FALSE(ohne->instanz);

  // The \r\n sits in a raw string, so it is a JSON escape: the parsed key holds a real line break
  // followed by text shaped like a header line. Such a key is refused, and so is one with spaces.
  for (const char* unbrauchbar : {
           R"({"modul_schluessel":"","kern":{}})",
           R"({"modul_schluessel":"K"})",
           R"({"modul_schluessel":"K","kern":"x"})",
           R"({"modul_schluessel":7,"kern":{}})",
           R"({"modul_schluessel":"K\r\nX-Fremd: 1","kern":{}})",
           R"({"modul_schluessel":"K mit Leerzeichen","kern":{}})",
           R"(["modul_schluessel"])",
           "kein json",
           "",
       })
    EXPECT_FALSE(CloudAntwort::kopplung(datenAus(unbrauchbar))) << unbrauchbar;
  // Well-formed JSON whose only flaw is the length of the key. The test does not pin the exact
  // limit.
  EXPECT_FALSE(CloudAntwort::kopplung(
      datenAus(R"({"kern":{},"modul_schluessel":")" + std::string(5000, 'k') + "\"}")));
}

// One answer body with the instance the caller expects, and the code and display name that ausweis
// must return. Refused cases carry a code such as "ausweis" or "rolle" and no display name.
struct AusweisFall {
  const char* name;
  std::string koerper;
  std::string instanz;
  std::string code;
  std::string anzeige;
};

TEST(CloudAntwort, Ausweis) {
  // Passed in as the current time, so the cases do not depend on the clock. An exp equal to it is
  // still accepted, and one second less is refused.
  const std::int64_t jetzt = 1'800'000'000;
  // Supplies a matching module and role and closes both objects, so a case lists only the fields
  // it varies. Cases about the module or the role have to spell out the whole body.
  const auto mit = [](const std::string& felder) {
    return R"({"ausweis":{"modul":"vok-remote-123456789","rolle":"verwalter",)" + felder + "}}";
  };
  // The display name comes from name, then benutzer, then "VOK Cloud". An empty name falls through
  // to benutzer, but an empty benutzer is kept. The leading space goes before the cut to 40
  // characters; cutting first would leave 39 n's.
  const std::vector<AusweisFall> faelle = {
      {"gueltig", mit(R"("exp":1800000100,"name":"Ada")"), "", "", "Ada"},
      {"exp gleich jetzt gilt noch", mit(R"("exp":1800000000,"name":"Ada")"), "", "", "Ada"},
      {"abgelaufen", mit(R"("exp":1799999999,"name":"Ada")"), "", "ausweis", ""},
      {"exp fehlt", mit(R"("name":"Ada")"), "", "ausweis", ""},
      {"exp als Text", mit(R"("exp":"1800000100")"), "", "ausweis", ""},
      {"anderes Modul",
       R"({"ausweis":{"modul":"vok-remote-987654321","rolle":"verwalter","exp":1800000100}})", "", "ausweis",
       ""},
      {"Modul fehlt", R"({"ausweis":{"rolle":"verwalter","exp":1800000100}})", "", "ausweis", ""},
      {"ohne Instanz, keine erwartet", mit(R"("exp":1800000100)"), "", "", "VOK Cloud"},
      {"ohne Instanz, eine erwartet", mit(R"("exp":1800000100)"), "inst-1", "ausweis", ""},
      {"falsche Instanz", mit(R"("exp":1800000100,"instanz":"inst-2")"), "inst-1", "ausweis", ""},
      {"richtige Instanz", mit(R"("exp":1800000100,"instanz":"inst-1","benutzer":"bob")"), "inst-1", "",
       "bob"},
      {"Rolle benutzer",
       R"({"ausweis":{"modul":"vok-remote-123456789","rolle":"benutzer","exp":1800000100}})", "", "rolle",
       ""},
      {"Rolle fehlt", R"({"ausweis":{"modul":"vok-remote-123456789","exp":1800000100}})", "", "rolle", ""},
      {"ausweis kein Objekt", R"({"ausweis":"x"})", "", "ausweis", ""},
      {"kein JSON", "<html>", "", "ausweis", ""},
      {"leerer Name, Benutzer", mit(R"("exp":1800000100,"name":"","benutzer":"carl")"), "", "", "carl"},
      {"leerer Benutzer bleibt leer", mit(R"("exp":1800000100,"benutzer":"")"), "", "", ""},
      {"50 Zeichen mit Leerzeichen vorn", mit(R"("exp":1800000100,"name":" )" + std::string(50, 'n') + "\""),
       "", "", std::string(40, 'n')},
      {"Zeichen, nicht Bytes",
       mit(R"("exp":1800000100,"name":")" +
           [] {
             // Each character takes two bytes, so 45 of them are 90 bytes. A cut at 40 bytes would
             // keep just 20 characters, while the expected value below has 40.
             std::string s;
             for (int i = 0; i < 45; ++i) s += "\xC3\xA4";
             return s;
           }() +
           "\""),
       "", "",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA4";
         return s;
       }()},
      {"Zeilenumbruch faelscht keine Logzeile",
       mit(R"("exp":1800000100,"name":"Eve\n2030-01-01 00:00:00  VOK Cloud: Ausweis von Admin angenommen")"),
       "", "", "Eve2030-01-01 00:00:00  VOK Cloud: Auswe"},
      {"Steuerzeichen und Richtungswechsel",
       mit(R"("exp":1800000100,"name":"\u001b[2JMal\u202Eory\r\t\u2028")"), "", "", "[2JMalory"},
  };
  // In the last two cases control and direction characters are dropped before the length is
  // counted: "Eve" plus the 37 characters after the line break makes 40. Only the escape character
  // itself goes, so "[2J" stays as plain text.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto a = CloudAntwort::ausweis(datenAus(f.koerper), "vok-remote-123456789", f.instanz, jetzt);
    EXPECT_EQ(a.code, f.code);
    EXPECT_EQ(a.name, f.anzeige);
  }
}

TEST(CloudAntwort, ModulUnbekanntUndSperrfrist) {
  EXPECT_TRUE(CloudAntwort::modulUnbekannt(datenAus(R"({"fehler":"modul"})")));
  EXPECT_FALSE(CloudAntwort::modulUnbekannt(datenAus(R"({"fehler":"modul unbekannt"})")));
  EXPECT_FALSE(CloudAntwort::modulUnbekannt(datenAus("modul")));
  // This body is not valid JSON and still counts, so the quoted word is enough. The closing quote
  // matters, which is why "modul unbekannt" above does not match.
  EXPECT_TRUE(CloudAntwort::modulUnbekannt(datenAus("\xFF\xFE\"modul\"")));
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(CloudAntwort::gesperrtBis(100), 160);
  // The lock lasts 60 seconds and saturates. max - 60 is the last input whose sum still fits, and
  // from max - 59 on the addition would overflow.
  EXPECT_EQ(CloudAntwort::gesperrtBis(max - 60), max);
  EXPECT_EQ(CloudAntwort::gesperrtBis(max - 59), max);
  EXPECT_EQ(CloudAntwort::gesperrtBis(max), max);
  EXPECT_EQ(CloudAntwort::gesperrtBis(-5), 55);
}

TEST(BenutzteAusweise, ReservierenBestaetigenFreigeben) {
  TempOrdner ordner;
  BenutzteAusweise buch(ordner.pfad() / "benutzt");
  ASSERT_TRUE(buch.reservieren("a", 1000));
  // Reserved: a second look-up at the same time fails.
  EXPECT_FALSE(buch.reservieren("a", 1000));
  // Giving back an unconfirmed reservation makes the token usable again, as after a check that did
  // not go through.
  buch.freigeben("a");
  ASSERT_TRUE(buch.reservieren("a", 1000));
  buch.bestaetigen("a", 1100);
  EXPECT_FALSE(buch.reservieren("a", 1099));
  // Still refused while its second has not passed; dropped from then on.
  EXPECT_FALSE(buch.reservieren("a", 1099));
  EXPECT_TRUE(buch.reservieren("a", 1100));
  // Releasing does not undo a confirmation.
  buch.bestaetigen("a", 2000);
  buch.freigeben("a");
  EXPECT_FALSE(buch.reservieren("a", 1500));
  { BenutzteAusweise::Reservierung r(buch, "b"); }
  // The guard went out of scope without a confirmation, so "b" can be reserved again.
  EXPECT_TRUE(buch.reservieren("b", 1500));
}

TEST(BenutzteAusweise, UeberlebenNeustartUndBleibenPrivat) {
  TempOrdner ordner;
  // The test does not create "daten" itself, so the book has to be able to write below a missing
  // folder.
  const auto datei = ordner.pfad() / "daten" / "benutzt";
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  {
    BenutzteAusweise buch(datei);
    ASSERT_TRUE(buch.reservieren("geheimes-token", 1000));
    buch.bestaetigen("geheimes-token", 5000);
    ASSERT_TRUE(buch.reservieren("ewig", 1000));
    buch.bestaetigen("ewig", max);
    ASSERT_TRUE(buch.reservieren("offen", 1000));  // reserved only: not written
  }
  struct stat st {};
  ASSERT_EQ(::stat(datei.c_str(), &st), 0);
  // Only the owner may read or write the file. The checks below add that the token does not appear
  // in it as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream ein(datei);
  const std::string inhalt((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
  EXPECT_EQ(inhalt.find("geheimes-token"), std::string::npos);
  EXPECT_NE(inhalt.find(std::to_string(max)), std::string::npos);

  // A second book on the same file stands in for a restart. "offen" was only reserved, so it is
  // free again, while confirmed tokens stay refused until their expiry is reached.
  BenutzteAusweise neu(datei);
  EXPECT_FALSE(neu.reservieren("geheimes-token", 4999));
  EXPECT_FALSE(neu.reservieren("ewig", 4999));
  EXPECT_TRUE(neu.reservieren("offen", 4999));
  EXPECT_TRUE(neu.reservieren("geheimes-token", 5000));
}

TEST(BenutzteAusweise, KaputteDateiZaehltNur) {
  TempOrdner ordner;
  const auto datei = ordner.pfad() / "benutzt";
  {
    BenutzteAusweise buch(datei);
    ASSERT_TRUE(buch.reservieren("gut", 0));
    buch.bestaetigen("gut", 100);
  }
  {
    // Appending keeps the valid entry for "gut". The added lines fail in different ways: too few
    // fields, 64 characters that are not hex, a number beyond 64 bits, and trailing text after the
    // number. Only the line of b's is well formed.
    std::ofstream aus(datei, std::ios::app);
    aus << "zz\n"
        << std::string(64, 'g') << " 5\nabc def\n"
        << std::string(64, 'a') << " 99999999999999999999\n"
        << std::string(64, 'b') << " 5\n"
        << std::string(64, 'c') << " 7x\n";
  }
  BenutzteAusweise neu(datei);
  // Time 50 lies between the expiry 5 of the b line and the 100 of "gut", so exactly one entry
  // remains to be counted.
  EXPECT_FALSE(neu.reservieren("gut", 50));
  // The broken lines were skipped, the well-formed expired one dropped.
  EXPECT_EQ(neu.anzahl(), 1u);
}
