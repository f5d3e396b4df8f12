/*
 * Tests the settings store, which keeps typed values in a property list file named after its
 * domain, and the reader that parses such files. Tests of saving write through one store object
 * and open a second on the same folder, so the comparison covers what reached the file and not
 * just what the first object holds. A directory placed at the name of the temporary file makes
 * writes fail, and hand-built binary lists give the reader nesting and loops it has to refuse.
 */
#include "app/Einstellungen.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <fstream>
#include <thread>

#include "TempOrdner.h"
#include "app/Protokoll.h"

using namespace vok;

TEST(Einstellungen, WerteUeberlebenNeustart) {
  TempOrdner t;
  const Wert::Woerterbuch verschachtelt{{"a", Wert(Wert::Liste{1, "zwei", 3.5})}, {"b", Wert(false)}};
  {
    auto e = Einstellungen::oeffnen(t.pfad(), "dom");
    EXPECT_TRUE(e->setzen("wahr", true));
    EXPECT_TRUE(e->setzen("zahl", std::int64_t{-7}));
    // Too large for 32 bits, so a narrower integer on the way to the file would show.
    EXPECT_TRUE(e->setzen("gross", std::int64_t{1} << 40));
    EXPECT_TRUE(e->setzen("text", "Grüße | <&>"));
    EXPECT_TRUE(e->setzen("kommazahl", 0.25));
    EXPECT_TRUE(e->setzen("daten", Daten{0, 1, 255}));
    EXPECT_TRUE(e->setzen("datum", Datum{12345}));
    EXPECT_TRUE(e->setzen("baum", verschachtelt));
    EXPECT_TRUE(e->setzen("weg", 1));
    EXPECT_TRUE(e->entfernen("weg"));
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(e->wahrheit("wahr"), true);
  EXPECT_EQ(e->ganzzahl("zahl"), -7);
  EXPECT_EQ(e->ganzzahl("gross"), std::int64_t{1} << 40);
  EXPECT_EQ(e->text("text"), "Grüße | <&>");
  EXPECT_EQ(e->wert("kommazahl"), Wert(0.25));
  EXPECT_EQ(e->wert("daten"), Wert(Daten{0, 1, 255}));
  EXPECT_EQ(e->wert("datum"), Wert(Datum{12345}));
  EXPECT_EQ(e->wert("baum"), Wert(verschachtelt));
  EXPECT_FALSE(e->wert("weg"));
}

TEST(Einstellungen, FalscherTypGiltAlsFehlend) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  e->setzen("wachHalten", "ja");
  // A stored true is not taken for the number 1, nor text for a truth value; wert() still returns
  // what is stored.
  e->setzen("idVersuch", true);
  e->setzen("passwort", std::int64_t{5});
  EXPECT_FALSE(e->wahrheit("wachHalten"));
  EXPECT_FALSE(e->ganzzahl("idVersuch"));
  EXPECT_FALSE(e->text("passwort"));
  EXPECT_TRUE(e->wert("wachHalten"));
}

TEST(Einstellungen, KaputteDateiWirdBeiseitegelegtUndNichtUeberschrieben) {
  TempOrdner t;
  // The log lies below this folder, so the variable must be set before opening the damaged file
  // writes its line.
  setenv("XDG_DATA_HOME", t.pfad().c_str(), 1);
  const std::string muell = "<?xml version=\"1.0\"?><plist><dict><key>x</key>";
  {
    std::ofstream f(t.pfad() / "dom.plist");
    f << muell;
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_FALSE(e->wert("x"));
  EXPECT_TRUE(e->setzen("neu", 1));

  int beiseite = 0;
  for (const auto& eintrag : std::filesystem::directory_iterator(t.pfad())) {
    const auto name = eintrag.path().filename().string();
    if (name.rfind("dom.plist.unlesbar-", 0) != 0) continue;
    ++beiseite;
    std::ifstream f(eintrag.path());
    std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inhalt, muell);
  }
  EXPECT_EQ(beiseite, 1);
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->ganzzahl("neu"), 1);

  Protokoll::warten();
  std::ifstream log(Protokoll::datei());
  std::string zeilen((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(zeilen.find("unlesbar, beiseitegelegt als dom.plist.unlesbar-"), std::string::npos);
  unsetenv("XDG_DATA_HOME");
}

TEST(Einstellungen, KeineHalbeDateiBeiSchreibfehler) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  ASSERT_TRUE(e->setzen("a", 1));
  // A temporary file that cannot be created stands in for a full disk.
  std::filesystem::create_directory(t.pfad() / "dom.plist.neu");
  // The new content goes to dom.plist.neu first, so the failure leaves dom.plist with the old one
  // and setzen() returns false.
  EXPECT_FALSE(e->setzen("b", 2));
  EXPECT_EQ(e->ganzzahl("b"), 2);  // kept for this run
  auto neu = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(neu->ganzzahl("a"), 1);
  EXPECT_FALSE(neu->ganzzahl("b"));
}

TEST(Einstellungen, ParallelesSchreibenVerliertNichts) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  std::vector<std::thread> faeden;
  for (int f = 0; f < 4; ++f)
    faeden.emplace_back([&, f] {
      for (int i = 0; i < 25; ++i) e->setzen("k" + std::to_string(f) + "_" + std::to_string(i), i);
    });
  for (auto& f : faeden) f.join();
  // Four threads with 25 distinct keys each make 100; a write based on an outdated state would
  // drop some.
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle().size(), 100u);
}

TEST(Einstellungen, VorhandeneOeffnenNurMitDatei) {
  TempOrdner t;
  // Null instead of a fresh empty store lets a caller tell that there are no old settings.
  EXPECT_EQ(Einstellungen::vorhandeneOeffnen(t.pfad(), "alt"), nullptr);
  Einstellungen::oeffnen(t.pfad(), "alt")->setzen("passwort", "abc");
  auto alt = Einstellungen::vorhandeneOeffnen(t.pfad(), "alt");
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->text("passwort"), "abc");
}

TEST(Einstellungen, UebernehmenSchreibtAllesOderNichts) {
  TempOrdner t;
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  ASSERT_TRUE(e->setzen("a", 1));
  ASSERT_TRUE(e->uebernehmen({{"a", 2}, {"b", "zwei"}}));
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle(), (Wert::Woerterbuch{{"a", 2}, {"b", "zwei"}}));

  std::filesystem::create_directory(t.pfad() / "dom.plist.neu");
  EXPECT_FALSE(e->uebernehmen({{"a", 3}, {"c", true}}));
  // Neither the file nor this run's values took any part of the failed write.
  EXPECT_EQ(e->alle(), (Wert::Woerterbuch{{"a", 2}, {"b", "zwei"}}));
  EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle(), e->alle());
}

namespace {

std::string binaer(const std::string& xml) {
  plist_t p = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &p);
  char* bin = nullptr;
  std::uint32_t laenge = 0;
  plist_to_bin(p, &bin, &laenge);
  // The length is needed because binary lists contain zero bytes.
  std::string s(bin, laenge);
  plist_free(p);
  std::free(bin);
  return s;
}

// A binary property list whose objects are arrays each holding the next one
// (the last a truth value), or, with `ring`, the last pointing back to the first.
std::string binaereKette(std::uint32_t n, bool ring = false) {
  std::string koerper, tabelle;
  // Gives the lowest bytes of v with the highest of them first, as the format wants: be(258, 4)
  // yields 0, 0, 1, 2.
  auto be = [](std::uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    // The table holds the place of each object counted from the file start, hence the 8 header
    // bytes. An array here takes five bytes, a marker and a 4-byte reference, so for n = 3 the
    // entries are 8, 13 and 18.
    tabelle += be(8 + koerper.size(), 4);
    if (i + 1 < n || ring)
      koerper += "\xA1" + be(i + 1 < n ? i + 1 : 0, 4);
    else
      koerper += "\x09";
  }
  // For n = 3 without a ring the objects take 11 bytes, which puts the table at 19.
  const auto tabellenStelle = 8 + koerper.size();
  // The closing 32 bytes tell the parser how to read the rest: the sizes of table entries and
  // references, the object count, the root object 0 and the place of the table.
  return "bplist00" + koerper + tabelle + std::string(6, '\0') + "\x04\x04" + be(n, 8) + be(0, 8) +
         be(tabellenStelle, 8);
}

}  // namespace

TEST(Einstellungen, TiefeVerschachtelungWirdVorDemParserAbgelehnt) {
  const std::string kopf = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
  auto xml = [&](int n) {
    std::string s = kopf;
    for (int i = 0; i < n; ++i) s += "<array>";
    for (int i = 0; i < n; ++i) s += "</array>";
    return s + "<key>b</key><array/><key>c</key><dict/></dict></plist>";
  };
  // Deeper than the store keeps (64) but within the parser's limit: readable, cut.
  auto flach = plistLesen(xml(100));
  ASSERT_TRUE(flach);
  EXPECT_TRUE(flach->count("b") && flach->count("c"));
  ASSERT_TRUE(plistLesen(binaer(xml(100))));
  // The depth limit has to cut at the same level in both formats.
  EXPECT_EQ(plistLesen(binaer(xml(100))), flach);
  // Nesting that would overflow libplist's stack (XML) or take it minutes (binary).
  EXPECT_FALSE(plistLesen(xml(300000)));
  EXPECT_FALSE(plistLesen(binaereKette(300000)));
  // The last of the three arrays refers to the first, so following the references would never end.
  EXPECT_FALSE(plistLesen(binaereKette(3, true)));
  // A short chain is a valid list, but not a dictionary.
  EXPECT_FALSE(plistLesen(binaereKette(3)));
  // A broken table.
  auto kaputt = binaer(xml(2));
  // The last byte belongs to the place of the table, which now points where no table is.
  kaputt[kaputt.size() - 1] = '\x7F';
  EXPECT_FALSE(plistLesen(kaputt));
}

TEST(Einstellungen, ImHintergrundGeschriebenNichtsVerloren) {
  TempOrdner t;
  {
    auto e = Einstellungen::oeffnen(t.pfad(), "dom");
    // From here on a change is queued for writing, so the true from setzen() no longer says that
    // it is on disk.
    e->imHintergrundSchreiben();
    std::vector<std::thread> faeden;
    for (int f = 0; f < 4; ++f)
      faeden.emplace_back([&, f] {
        for (int i = 0; i < 25; ++i)
          EXPECT_TRUE(e->setzen("k" + std::to_string(f) + "_" + std::to_string(i), i));
      });
    for (auto& f : faeden) f.join();
    // Readers see the change at once, before it is on disk.
    EXPECT_EQ(e->ganzzahl("k3_24"), 24);
    e->warten();
    EXPECT_EQ(Einstellungen::oeffnen(t.pfad(), "dom")->alle().size(), 100u);
    // Changes still queued when the store goes are written by then.
    e->setzen("spaet", "ja");
    e->entfernen("k0_0");
  }
  auto e = Einstellungen::oeffnen(t.pfad(), "dom");
  EXPECT_EQ(e->text("spaet"), "ja");
  EXPECT_FALSE(e->wert("k0_0"));
  // The 100 keys from the threads, plus spaet, minus k0_0.
  EXPECT_EQ(e->alle().size(), 100u);
}
