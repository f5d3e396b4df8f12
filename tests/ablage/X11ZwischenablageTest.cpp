/*
 * Exercises the X11 clipboard against a private Xvfb server, with Fremdklient objects playing the
 * other applications: as owners they serve text in good and bad ways, as requestors they check
 * what the clipboard hands out. The change count is tested alongside the text, including what
 * raises it and by how much. Counts caused by another client arrive asynchronously and are awaited
 * through zaehlerAb(), while setzen() returns its own count directly. The last two cases do
 * without the fixture because they start and stop the server themselves.
 */
#include "plattform/linux/ablage/X11Zwischenablage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fremdklient.h"
#include "Xvfb.h"

namespace vok {
namespace {

using test::Fremdklient;
using test::Xvfb;
using Art = Fremdklient::Art;
using namespace std::chrono_literals;

constexpr std::size_t viel = 64u << 20;

// Owner changes reach the clipboard's thread asynchronously.
std::int64_t zaehlerAb(Zwischenablage& a, std::int64_t n) {
  // Returns whatever count was reached after 3 s, so a change that never comes shows as a failed
  // comparison in the caller rather than as a hang.
  const auto bis = std::chrono::steady_clock::now() + 3s;
  std::int64_t z = a.zahl();
  while (z < n && std::chrono::steady_clock::now() < bis) {
    std::this_thread::sleep_for(5ms);
    z = a.zahl();
  }
  return z;
}

class X11Ablage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok());
    ablage_ = x11Zwischenablage(xvfb_.name());
  }

  Xvfb xvfb_;
  // Declared after xvfb_, so it is destroyed first, while the server still runs.
  std::unique_ptr<Zwischenablage> ablage_;
};

TEST_F(X11Ablage, LiestDenTextEinesAnderenBesitzers) {
  EXPECT_EQ(ablage_->zahl(), 0);
  EXPECT_EQ(ablage_->lesen(viel, 1s), std::nullopt) << "no owner yet";

  Fremdklient fremd(xvfb_.name());
  ASSERT_TRUE(fremd.ok());
  fremd.besitzen(Art::utf8, "Grüße ✓");
  EXPECT_EQ(zaehlerAb(*ablage_, 1), 1);
  EXPECT_EQ(ablage_->lesen(viel, 1s), "Grüße ✓");
}

TEST_F(X11Ablage, NimmtLatin1WennDerBesitzerNurStringKann) {
  Fremdklient fremd(xvfb_.name());
  // The literal is split because a hex escape takes every hex digit that follows: "\xDFe" would
  // read as one value.
  fremd.besitzen(Art::nurString,
                 "Gr\xFC\xDF"
                 "e");
  EXPECT_EQ(ablage_->lesen(viel, 1s), "Grüße");
}

TEST_F(X11Ablage, LiestGrosseTexteStueckweise) {
  // 3 MiB make 48 pieces of 64 KiB plus the empty one. A piece is no multiple of the 26-letter
  // pattern, so a lost piece or two swapped neighbours show in the comparison.
  std::string gross(3u << 20, '\0');
  for (std::size_t i = 0; i < gross.size(); ++i) gross[i] = static_cast<char>('a' + i % 26);
  Fremdklient fremd(xvfb_.name());
  fremd.besitzen(Art::incr, gross);
  EXPECT_EQ(ablage_->lesen(viel, 1s), gross);
}

TEST_F(X11Ablage, LaengereTexteAlsErlaubtGibtEsNicht) {
  struct Fall {
    Art art;
    std::string daten;
    std::size_t hoechstens;
    std::optional<std::string> erwartet;
  };
  const std::string gross(3u << 20, 'g');
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";
  // The bounds lie at the length and one below it: "Grüße ✓" has 11 bytes in UTF-8 (two each for ü
  // and ß, three for ✓), and "Grüße" has 7 against 5 in Latin-1. An empty text under a bound of 0
  // must come back as empty text, not as none.
  const std::vector<Fall> faelle = {
      {Art::utf8, "Grüße ✓", 11, "Grüße ✓"},
      {Art::utf8, "Grüße ✓", 10, std::nullopt},
      {Art::utf8, "", 0, ""},
      // The bound is on the UTF-8 text, which is longer than the Latin-1 one.
      {Art::nurString, latin1, 7, "Grüße"},
      {Art::nurString, latin1, 6, std::nullopt},
      {Art::incr, gross, gross.size(), gross},
      {Art::incr, gross, gross.size() - 1, std::nullopt},
  };
  for (const auto& f : faelle) {
    Fremdklient fremd(xvfb_.name());
    fremd.besitzen(f.art, f.daten);
    const auto text = ablage_->lesen(f.hoechstens, 2s);
    EXPECT_EQ(text.has_value(), f.erwartet.has_value()) << f.hoechstens;
    if (text && f.erwartet) {
      EXPECT_TRUE(*text == *f.erwartet) << f.hoechstens;
    }
  }

  ablage_->setzen("Hallo Welt");
  EXPECT_EQ(ablage_->lesen(10, 1s), "Hallo Welt");
  EXPECT_EQ(ablage_->lesen(9, 1s), std::nullopt);
}

// Each leaves the clipboard usable: the next, well-behaved owner is read.
TEST_F(X11Ablage, OhneBrauchbareAntwortKeinText) {
  // stumm lasts until the one-second limit, and endlos until the limit of time or size, whichever
  // comes first; the other two do answer, but with nothing usable.
  for (const Art art : {Art::keinText, Art::format32, Art::stumm, Art::endlos}) {
    Fremdklient schlecht(xvfb_.name());
    schlecht.besitzen(art, "x");
    EXPECT_EQ(ablage_->lesen(viel, 1s), std::nullopt) << static_cast<int>(art);

    Fremdklient gut(xvfb_.name());
    gut.besitzen(Art::utf8, "danach");
    EXPECT_EQ(ablage_->lesen(viel, 1s), "danach") << static_cast<int>(art);
  }
}

TEST_F(X11Ablage, VerspaeteteAntwortGiltNichtFuerDieNaechsteFrage) {
  Fremdklient fremd(xvfb_.name());
  fremd.besitzen(Art::spaet, "alt", "neu");
  // The first answer takes 1.2 s against a limit of 1 s. Counted from the first request, the
  // second one starts at 1.0 s, "alt" lands at 1.2 s and "neu" at about 1.5 s, before the second
  // limit at 2.0 s. Matching answers by arrival alone would return "alt".
  EXPECT_EQ(ablage_->lesen(viel, 1s), std::nullopt);
  // The late "alt" arrives while this request waits.
  EXPECT_EQ(ablage_->lesen(viel, 1s), "neu");
}

TEST_F(X11Ablage, GibtDenEigenenTextAnAndere) {
  struct Fall {
    std::string text;
    std::string ziel;
    std::optional<Fremdklient::Antwort> erwartet;
  };
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";
  // STRING carries only Latin-1, so "Grüße" converts and "Grüße ✓" is refused. TEXT leaves the
  // encoding to the owner, which names the one it chose as the type.
  const std::vector<Fall> faelle = {
      {"Hallo Welt", "UTF8_STRING", Fremdklient::Antwort{"UTF8_STRING", "Hallo Welt"}},
      {"Hallo Welt", "STRING", Fremdklient::Antwort{"STRING", "Hallo Welt"}},
      {"Hallo Welt", "image/png", std::nullopt},
      {"Grüße ✓", "UTF8_STRING", Fremdklient::Antwort{"UTF8_STRING", "Grüße ✓"}},
      {"Grüße ✓", "TEXT", Fremdklient::Antwort{"UTF8_STRING", "Grüße ✓"}},
      {"Grüße ✓", "text/plain;charset=utf-8", Fremdklient::Antwort{"text/plain;charset=utf-8", "Grüße ✓"}},
      {"Grüße ✓", "STRING", std::nullopt},
      {"Grüße", "STRING", Fremdklient::Antwort{"STRING", latin1}},
      {"", "UTF8_STRING", Fremdklient::Antwort{"UTF8_STRING", ""}},
  };
  Fremdklient leser(xvfb_.name());
  ASSERT_TRUE(leser.ok());
  for (const auto& f : faelle) {
    const std::int64_t vorher = ablage_->zahl();
    EXPECT_EQ(ablage_->setzen(f.text), vorher + 1) << "our own change is counted before setzen returns";
    EXPECT_EQ(ablage_->lesen(viel, 1s), f.text);
    const auto a = leser.anfordern(f.ziel);
    ASSERT_EQ(a.has_value(), f.erwartet.has_value()) << f.text << " as " << f.ziel;
    if (a) {
      EXPECT_EQ(a->typ, f.erwartet->typ) << f.text << " as " << f.ziel;
      EXPECT_EQ(a->daten, f.erwartet->daten) << f.text << " as " << f.ziel;
    }
  }

  const auto ziele = leser.anfordern("TARGETS");
  ASSERT_TRUE(ziele);
  EXPECT_EQ(ziele->typ, "ATOM");
  EXPECT_EQ(leser.namen(*ziele), (std::vector<std::string>{"TARGETS", "UTF8_STRING", "STRING", "TEXT",
                                                           "text/plain;charset=utf-8"}));
}

TEST_F(X11Ablage, VergisstDenEigenenTextWennEinAndererUebernimmt) {
  const std::int64_t gesetzt = ablage_->setzen("Hallo Welt");
  EXPECT_EQ(gesetzt, 1);

  Fremdklient fremd(xvfb_.name());
  fremd.besitzen(Art::utf8, "Fremd");
  EXPECT_EQ(zaehlerAb(*ablage_, gesetzt + 1), gesetzt + 1);
  EXPECT_EQ(ablage_->lesen(viel, 1s), "Fremd");
  EXPECT_EQ(ablage_->zahl(), gesetzt + 1) << "reading is no change";

  // And taking it back works as the first time.
  EXPECT_EQ(ablage_->setzen("Zurück"), gesetzt + 2);
  fremd.trennen();
  Fremdklient leser(xvfb_.name());
  const auto a = leser.anfordern("UTF8_STRING");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->daten, "Zurück");
}

TEST_F(X11Ablage, ZaehltDasVerschwindenDesBesitzers) {
  // Each pass adds two to the count, one for the takeover and one for the loss, so the second pass
  // starts from 2.
  for (const bool nurFenster : {true, false}) {
    const std::int64_t vorher = ablage_->zahl();
    Fremdklient fremd(xvfb_.name());
    fremd.besitzen(Art::utf8, "weg");
    const std::int64_t z = zaehlerAb(*ablage_, vorher + 1);
    ASSERT_EQ(z, vorher + 1);
    ASSERT_EQ(ablage_->lesen(viel, 1s), "weg");
    if (nurFenster) {
      fremd.fensterZerstoeren();
    } else {
      fremd.trennen();
    }
    EXPECT_EQ(zaehlerAb(*ablage_, z + 1), z + 1) << (nurFenster ? "window destroyed" : "client gone");
    EXPECT_EQ(ablage_->lesen(viel, 1s), std::nullopt);
  }
}

TEST_F(X11Ablage, TextUeberDerAnfragegrenzeWirdAbgelehntOhneDieVerbindungZuVerlieren) {
  Fremdklient leser(xvfb_.name());
  // 17 MiB exceed the 16 MiB an X server takes in one request by default. xcb shuts the connection
  // down over an oversized request, so the owner has to refuse before sending it.
  const std::int64_t z = ablage_->setzen(std::string(17u << 20, 'a'));
  EXPECT_EQ(leser.anfordern("UTF8_STRING"), std::nullopt);

  // Exactly one more: a lost and renewed connection would add another.
  EXPECT_EQ(ablage_->setzen("klein"), z + 1);
  const auto a = leser.anfordern("UTF8_STRING");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->daten, "klein");
}

// Reading, counting and taking from several threads, while another client
// takes the clipboard now and then.
TEST_F(X11Ablage, GleichzeitigeAufrufeVertragenSich) {
  Fremdklient fremd(xvfb_.name());
  ASSERT_TRUE(fremd.ok());
  std::atomic<bool> fertig{false};
  std::thread leser([&] {
    while (!fertig) (void)ablage_->lesen(viel, 200ms);
  });
  std::thread zaehler([&] {
    while (!fertig) (void)ablage_->zahl();
  });
  std::int64_t letzte = 0;
  for (int i = 0; i < 30; ++i) {
    const std::int64_t z = ablage_->setzen("Text " + std::to_string(i));
    EXPECT_GT(z, letzte) << i;
    letzte = z;
    // The other client takes over after i = 5, 15 and 25, so the next setzen() has to win the
    // selection back each time, and the last four rounds end with our own text.
    if (i % 10 == 5) fremd.besitzen(Art::utf8, "fremd");
  }
  fertig = true;
  leser.join();
  zaehler.join();
  EXPECT_EQ(ablage_->lesen(viel, 1s), "Text 29");
}

TEST(X11AblageOhneServer, BleibtStillUndVerbindetSichSpaeter) {
  int nummer = -1;
  std::string name;
  {
    // This server is started and ended just to get a display number that no server answers on.
    Xvfb weg;
    ASSERT_TRUE(weg.ok());
    nummer = weg.nummer();
    name = weg.name();
  }
  auto ablage = x11Zwischenablage(name.c_str());
  EXPECT_EQ(ablage->zahl(), 0);
  EXPECT_EQ(ablage->lesen(viel, 1s), std::nullopt);
  EXPECT_EQ(ablage->setzen("verloren"), 0);

  Xvfb wieder(nummer);
  ASSERT_TRUE(wieder.ok());
  std::int64_t z = 0;
  // Reconnecting takes its own time, so setzen() is repeated for about 5 s at most until it
  // counts; a failed try returns 0.
  for (int i = 0; i < 100 && z == 0; ++i) {
    std::this_thread::sleep_for(50ms);
    z = ablage->setzen("Hallo");
  }
  EXPECT_EQ(z, 1);
  Fremdklient leser(wieder.name());
  const auto a = leser.anfordern("UTF8_STRING");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->daten, "Hallo");
}

TEST(X11AblageOhneServer, ZaehltWeiterNachDemVerlustDesServers) {
  auto xvfb = std::make_unique<Xvfb>();
  ASSERT_TRUE(xvfb->ok());
  const int nummer = xvfb->nummer();
  const std::string name = xvfb->name();
  auto ablage = x11Zwischenablage(name.c_str());
  ASSERT_EQ(ablage->setzen("vorher"), 1);

  xvfb.reset();
  // A change may have passed unseen while the server was away.
  const std::int64_t verloren = zaehlerAb(*ablage, 2);
  EXPECT_GE(verloren, 2);
  EXPECT_EQ(ablage->lesen(viel, 1s), std::nullopt);
  EXPECT_EQ(ablage->setzen("ins Leere"), verloren);

  Xvfb wieder(nummer);
  ASSERT_TRUE(wieder.ok());
  std::int64_t z = verloren;
  for (int i = 0; i < 100 && z == verloren; ++i) {
    std::this_thread::sleep_for(50ms);
    z = ablage->setzen("nachher");
  }
  // Exactly one more: reconnecting alone adds nothing, and the count does not restart with the new
  // server.
  EXPECT_EQ(z, verloren + 1);
  EXPECT_EQ(ablage->lesen(viel, 1s), "nachher");
}

}  // namespace
}  // namespace vok
