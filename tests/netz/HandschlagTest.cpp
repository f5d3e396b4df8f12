/*
 * Runs the host's side of the login against a reference helper over loopback and compares what
 * both sides report. anmelden() does one complete login: the helper runs in its own thread while
 * the host's check runs in the caller's, and a Lauf carries both views back. The failure counter
 * is passed in by reference, so a test decides whether failures add up over several logins or
 * start from zero. Further tests feed raw records to the host, parse login data directly, or drive
 * the lockout window with a clock of their own.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Schleife.h"
#include "basis/Json.h"
#include "helfer/HelferSitzung.h"
#include "netz/Base64.h"
#include "netz/Handschlag.h"
#include "netz/Krypto.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// A host that admits the password "abc123" and is neither busy nor switched off. Tests change
// single fields of the copy they get, so a refusal can be traced to that change.
HandschlagWerte standardWerte() {
  HandschlagWerte w;
  w.id = "123456789";
  w.name = "Testrechner";
  w.typ = "mac";
  w.programm = "VOK Remote macOS Client";
  w.version = "0.1.6";
  w.passwort = "abc123";
  w.erlaubt = true;
  return w;
}

// Both views of one login: anmeldung and gastOffen come from the host, the other fields from the
// helper. anmeldung is empty when the host did not admit the helper.
struct Lauf {
  std::optional<Anmeldung> anmeldung;
  HelferAusgang ausgang;
  json::Objekt hallo;
  bool helferVerschluesselt = false;
  bool gastOffen = false;
};

// The host runs Handschlag::pruefen on the accepted side and, on success,
// sends an acceptance; the reference helper logs in from the other side.
Lauf anmelden(const HandschlagWerte& werte, const HelferZugang& zugang, Fehlversuche& fehler,
              bool ueberServer = false) {
  // The listener comes first because the helper needs its port, and it outlives the helper thread,
  // which uses it by reference.
  test::Hoerer h;
  auto helfer = std::async(std::launch::async, [&] {
    auto sitzung = HelferSitzung::verbinden("127.0.0.1", h.port());
    std::pair<HelferAusgang, json::Objekt> aus;
    bool verschluesselt = false;
    // Without a connection the helper's results keep their default values, and the checks in the
    // calling test show the failure.
    if (sitzung) {
      aus.first = sitzung->anmelden(zugang);
      aus.second = sitzung->hallo();
      verschluesselt = sitzung->verschluesselt();
    }
    return std::tuple(aus.first, aus.second, verschluesselt);
  });
  auto kanal = std::make_shared<Kanal>(h.annehmen());
  // A gtest ASSERT needs a function returning void, so this helper can only use EXPECT.
  EXPECT_TRUE(kanal->starten(Kanal::startZeit));
  auto v = std::make_shared<Verbindung>(kanal, ueberServer);
  Lauf lauf;
  lauf.anmeldung = Handschlag::pruefen(v, werte, fehler);
  // The handshake reports refusals to the helper itself, but leaves the acceptance to its caller.
  // The breite of 1920 lets a test see that this very answer arrived.
  if (lauf.anmeldung) v->senden(Art::antwort, json::daten(json::Objekt{{"ok", true}, {"breite", 1920}}));
  // This has to come after the acceptance is sent: the helper's login waits for that answer, and
  // get() waits for the helper.
  auto [ausgang, hallo, verschluesselt] = helfer.get();
  lauf.ausgang = ausgang;
  lauf.hallo = hallo;
  lauf.helferVerschluesselt = verschluesselt;
  lauf.gastOffen = v->offen();
  return lauf;
}

TEST(Handschlag, AnnahmeMitUndOhneSchluesseltausch) {
  // On a direct connection the key exchange is optional, so the login must succeed both ways and
  // differ only in whether the helper ends up encrypted.
  for (const bool tausch : {true, false}) {
    Fehlversuche fehler;
    HelferZugang z;
    // Blanks and the tab around the name are trimmed before the host reports it. The password
    // below differs from the host's in case and outer whitespace, yet has to give the same proof.
    z.name = "  Hilde\t";
    z.rechner = "hilde-pc";
    z.passwort = " ABC123\n";
    z.schluesseltausch = tausch;
    const Lauf l = anmelden(standardWerte(), z, fehler);
    ASSERT_TRUE(l.anmeldung) << tausch;
    EXPECT_EQ(l.anmeldung->name, "Hilde");
    EXPECT_EQ(l.anmeldung->rechner, "hilde-pc");
    EXPECT_FALSE(l.anmeldung->fest);
    EXPECT_EQ(l.ausgang.stand, HelferStand::angenommen);
    EXPECT_EQ(json::ganzzahl(l.ausgang.antwort, "breite"), 1920);
    EXPECT_EQ(l.helferVerschluesselt, tausch);
    EXPECT_EQ(json::text(l.hallo, "id"), "123456789");
    EXPECT_EQ(json::text(l.hallo, "name"), "Testrechner");
    EXPECT_EQ(json::text(l.hallo, "typ"), "mac");
    EXPECT_EQ(json::text(l.hallo, "programm"), "VOK Remote macOS Client");
    EXPECT_EQ(json::text(l.hallo, "version"), "0.1.6");
    // The host offers its public key even to a helper that won't use it. A missing field decodes
    // to zero bytes and so fails the size check.
    EXPECT_EQ(Base64::dekodieren(json::text(l.hallo, "schluessel").value_or(""))->size(), 91u);
    EXPECT_EQ(fehler.anzahl(), 0u);
  }
}

TEST(Handschlag, FestesPasswort) {
  struct Fall {
    const char* passwort;
    const char* fest;
    const char* eingabe;
    bool angenommen;
    // Whether the login is reported as made with the fixed password; it means something only for
    // admitted rows.
    bool festErgebnis;
  };
  // The ordinary password is matched first: when both are "gleich", the login is not reported as
  // fixed. Trying two passwords must still cost a wrong entry only one failure.
  const Fall faelle[] = {
      {"abc123", "dauerhaft", "dauerhaft", true, true}, {"abc123", "dauerhaft", "abc123", true, false},
      {"gleich", "gleich", "gleich", true, false},      {"abc123", "dauerhaft", "falsch", false, false},
      {"abc123", "", "falsch", false, false},
  };
  for (const auto& f : faelle) {
    Fehlversuche fehler;
    auto w = standardWerte();
    w.passwort = f.passwort;
    w.fest = f.fest;
    HelferZugang z;
    z.passwort = f.eingabe;
    const Lauf l = anmelden(w, z, fehler);
    // ASSERT, because the rest of the loop body depends on which side of the branch the login
    // took.
    ASSERT_EQ(l.anmeldung.has_value(), f.angenommen) << f.eingabe;
    if (l.anmeldung) {
      EXPECT_EQ(l.anmeldung->fest, f.festErgebnis) << f.eingabe;
      EXPECT_EQ(fehler.anzahl(), 0u);
    } else {
      EXPECT_EQ(l.ausgang.stand, HelferStand::abgelehnt);
      EXPECT_EQ(l.ausgang.grund, "passwort");
      // Exactly one failure, with or without a fixed password.
      EXPECT_EQ(fehler.anzahl(), 1u);
    }
  }
}

TEST(Handschlag, AblehnungenInIhrerReihenfolge) {
  struct Fall {
    const char* name;
    bool erlaubt;
    bool belegt;
    int vorherigeFehler;
    std::string passwort;
    const char* grund;
  };
  // Each row sets several obstacles at once, and the reason returned shows which is tested first:
  // switched off, then busy, then locked, then the password. The first row has all of the first
  // three. Five noted failures lock out even the right password, while four still let the password
  // be judged.
  const Fall faelle[] = {
      {"aus vor allem", false, true, 5, "abc123", "aus"},
      {"belegt vor gesperrt", true, true, 5, "abc123", "belegt"},
      {"gesperrt trotz richtigem Passwort", true, false, 5, "abc123", "gesperrt"},
      {"vier Fehler sperren nicht", true, false, 4, "falsch", "passwort"},
  };
  for (const auto& f : faelle) {
    Fehlversuche fehler;
    // Failures are noted directly instead of through real logins, which keeps the setup quick.
    for (int i = 0; i < f.vorherigeFehler; ++i) fehler.vermerken();
    auto w = standardWerte();
    w.erlaubt = f.erlaubt;
    w.belegt = f.belegt;
    HelferZugang z;
    z.passwort = f.passwort;
    const Lauf l = anmelden(w, z, fehler);
    EXPECT_FALSE(l.anmeldung) << f.name;
    EXPECT_EQ(l.ausgang.stand, HelferStand::abgelehnt) << f.name;
    EXPECT_EQ(l.ausgang.grund, f.grund) << f.name;
  }
}

// A pass is accepted only on a connection through the server. In the first row the checker would
// say yes, but the direct connection gets "ausweis" without a counted failure. With no checker set
// the reason is "cloud". Of the checker's own refusals, "ausweis" counts as a failed attempt and
// "rolle" does not. All rows use the key exchange; the next test leaves it out.
TEST(Handschlag, AusweisNurUeberDenServerMitSchluesseltausch) {
  struct Fall {
    const char* name;
    bool ueberServer;
    bool tausch;
    std::function<AusweisAntwort(const std::string&)> pruefer;
    std::optional<std::string> grund;  // nothing: admitted
    std::size_t fehler;
  };
  // Declared before the table, since a checker in it stores the pass here by reference.
  std::string gesehen;
  const Fall faelle[] = {
      {"heimnetz", false, true,
       [](const std::string&) {
         return AusweisAntwort{true, "Ada", ""};
       },
       "ausweis", 0},
      {"ohne cloud", true, true, nullptr, "cloud", 0},
      {"angenommen", true, true,
       [&](const std::string& t) {
         gesehen = t;
         return AusweisAntwort{true, "Ada", ""};
       },
       std::nullopt, 0},
      {"abgelehnt", true, true,
       [](const std::string&) {
         return AusweisAntwort{false, "", "ausweis"};
       },
       "ausweis", 1},
      {"rolle", true, true,
       [](const std::string&) {
         return AusweisAntwort{false, "", "rolle"};
       },
       "rolle", 0},
  };
  for (const auto& f : faelle) {
    Fehlversuche fehler;
    auto w = standardWerte();
    w.ausweisPruefen = f.pruefer;
    HelferZugang z;
    z.ausweis = " token ";
    z.schluesseltausch = f.tausch;
    const Lauf l = anmelden(w, z, fehler, f.ueberServer);
    EXPECT_EQ(fehler.anzahl(), f.fehler) << f.name;
    if (!f.grund) {
      ASSERT_TRUE(l.anmeldung) << f.name;
      // The name comes from the checker's answer plus a suffix, not from what the helper claims
      // about itself.
      EXPECT_EQ(l.anmeldung->name, "Ada (VOK Cloud)");
      EXPECT_EQ(l.anmeldung->rechner, "");
      EXPECT_TRUE(l.anmeldung->fest);
      // Unlike a password, the pass reaches the checker untrimmed.
      EXPECT_EQ(gesehen, " token ");
      // Through the server the greeting leaves out the computer's name, although standardWerte()
      // sets one.
      EXPECT_EQ(json::text(l.hallo, "name"), "");
    } else {
      EXPECT_FALSE(l.anmeldung) << f.name;
      EXPECT_EQ(l.ausgang.grund, *f.grund) << f.name;
    }
  }
}

TEST(Handschlag, UeberDenServerIstDerSchluesseltauschPflicht) {
  Fehlversuche fehler;
  HelferZugang z;
  // The password is right, so only the missing key exchange can cause the disconnect. The same
  // login succeeds on a direct connection.
  z.passwort = "abc123";
  z.schluesseltausch = false;
  const Lauf l = anmelden(standardWerte(), z, fehler, true);
  EXPECT_FALSE(l.anmeldung);
  // Disconnected without a refusal message.
  EXPECT_EQ(l.ausgang.stand, HelferStand::getrennt);
  EXPECT_FALSE(l.gastOffen);
  EXPECT_EQ(fehler.anzahl(), 0u);
}

// Malformed helper behaviour, spoken with raw records.
TEST(Handschlag, KaputteHelferWerdenGetrennt) {
  // saetze are the records the fake helper sends in the clear after the host's greeting.
  struct Fall {
    const char* name;
    std::vector<Nachricht> saetze;
  };
  // The first key has the usual 91 bytes but is not a valid encoding, so a check of the length
  // alone would let it through.
  const Fall faelle[] = {
      {"schluessel unbrauchbar", {{Art::schluessel, Daten(91, 4)}}},
      {"anmeldung falscher art", {{static_cast<Art>(7), datenAus("{}")}}},
      {"nichts", {}},
  };
  for (const auto& f : faelle) {
    auto [kanal, gegenueber] = test::kanalPaar();
    auto peer = std::make_shared<Kanal>(std::move(gegenueber));
    ASSERT_TRUE(peer->starten(std::chrono::seconds(2)));
    auto helfer = std::async(std::launch::async, [&] {
      std::uint64_t z = 0;
      // The greeting is taken off the stream first, so that the read at the end can only find
      // something the host sent afterwards.
      Satz::lesen(*peer, nullptr, z, std::chrono::seconds(5));
      for (const auto& s : f.saetze) peer->schreiben(Satz::klar(s.art, s.inhalt));
      if (f.saetze.empty()) peer->schliessen();
      // The host closes without a refusal.
      return Satz::lesen(*peer, nullptr, z, std::chrono::seconds(5)).has_value();
    });
    Fehlversuche fehler;
    auto v = std::make_shared<Verbindung>(kanal, false);
    EXPECT_FALSE(Handschlag::pruefen(v, standardWerte(), fehler)) << f.name;
    EXPECT_FALSE(v->offen()) << f.name;
    EXPECT_FALSE(helfer.get()) << f.name;
  }
}

TEST(Handschlag, AngabenLesen) {
  struct Fall {
    std::string json;
    const char* name;
    const char* rechner;
    std::size_t nachweis;
    const char* ausweis;
  };
  const std::string gut = "\"" + Base64::kodieren(Daten(32, 1)) + "\"";
  // Inserts a backslash and an n, which the JSON parser turns into a real line feed inside the
  // Base64 text. The strict decoder then refuses it and the proof stays empty.
  const std::string mitUmbruch = "\"" + Base64::kodieren(Daten(32, 1)).insert(8, "\\n") + "\"";
  // A missing or non-text name becomes "?", and a missing rechner takes over the name. Trimming
  // the name removes blanks and tabs but no line feed, so " \tAnna\n " ends as "Anna\n". A rechner
  // that is given stays as it is, blanks included.
  const Fall faelle[] = {
      {"kein json", "?", "?", 0, ""},
      {"[1,2]", "?", "?", 0, ""},
      {"{\"name\":\"   \"}", "", "", 0, ""},
      {"{\"name\":\" \\tAnna\\n \"}", "Anna\n", "Anna\n", 0, ""},
      {"{\"name\":5,\"rechner\":\" pc \"}", "?", " pc ", 0, ""},
      {"{\"nachweis\":" + gut + "}", "?", "?", 32, ""},
      {"{\"nachweis\":" + mitUmbruch + "}", "?", "?", 0, ""},
      {"{\"nachweis\":\"####\",\"ausweis\":\"t\"}", "?", "?", 0, "t"},
  };
  for (const auto& f : faelle) {
    const auto a = Handschlag::angabenLesen(datenAus(f.json));
    EXPECT_EQ(a.name, f.name) << f.json;
    EXPECT_EQ(a.rechner, f.rechner) << f.json;
    EXPECT_EQ(a.nachweis.size(), f.nachweis) << f.json;
    EXPECT_EQ(a.ausweis, f.ausweis) << f.json;
  }
}

TEST(Fehlversuche, SperreImFuenfMinutenFenster) {
  // The counter reads this variable through the lambda, so the test moves time forward without
  // sleeping.
  auto jetzt = Fehlversuche::Uhr::time_point{} + std::chrono::hours(1);
  Fehlversuche f([&] { return jetzt; });
  // Failures fall at 0, 10, 20 and 30 s, and the fifth follows at 40 s.
  for (int i = 0; i < 4; ++i) {
    f.vermerken();
    jetzt += 10s;
  }
  EXPECT_FALSE(f.gesperrt());
  f.vermerken();
  EXPECT_TRUE(f.gesperrt());
  // The oldest is 40 s older than the newest; exactly 300 s still counts.
  jetzt += 260s;
  EXPECT_TRUE(f.gesperrt());
  jetzt += 1s;
  EXPECT_FALSE(f.gesperrt());
  // At 301 s the failure from 0 s has dropped out of the window, which leaves four and lifts the
  // lock.
  EXPECT_EQ(f.anzahl(), 4u);
}

TEST(Fehlversuche, FuenfFalschePasswoerterSperren) {
  // One counter serves all six logins. The fifth wrong password is still answered with "passwort",
  // because the lock is tested before that failure is noted; only the sixth login meets it.
  Fehlversuche fehler;
  HelferZugang falsch;
  falsch.passwort = "falsch";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(anmelden(standardWerte(), falsch, fehler).ausgang.grund, "passwort");
  HelferZugang richtig;
  richtig.passwort = "abc123";
  EXPECT_EQ(anmelden(standardWerte(), richtig, fehler).ausgang.grund, "gesperrt");
}

}  // namespace
}  // namespace vok
