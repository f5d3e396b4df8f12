// The cloud link against the stand-in cloud (a real HTTPS server on loopback
// with the test CA); the keyring is a fake here (the real one is tested in
// CloudSchluesselbundTest).

#include "cloud/CloudModul.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "CloudFalsche.h"
#include "ErsatzCloud.h"
#include "FalschePlattform.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "app/Programm.h"
#include "app/Protokoll.h"
#include "cloud/CloudAnzeige.h"

using namespace std::chrono_literals;
using vok::CloudAnzeige;
using vok::CloudModul;
using vok::Einstellungen;
using vok::Protokoll;
using vok::test::ErsatzCloud;
using vok::test::TestCa;
using Json = nlohmann::json;

namespace {

constexpr const char* code = "ABCD-1234";
constexpr const char* id = "123456789";
// Has to stay "vok-remote-" followed by id: pairing is expected to report this name, and the
// tokens issued below name it as their module.
constexpr const char* modulName = "vok-remote-123456789";

// The session log of this test program goes to a folder of its own.
class LogOrdner : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, so the variable is set before a fixture asks for
  // the log file.
  void SetUp() override { ::setenv("XDG_DATA_HOME", ordner_.pfad().c_str(), 1); }
  TempOrdner ordner_;
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment and deletes it, so the folder lives as long as the tests do.
const auto* logOrdner = ::testing::AddGlobalTestEnvironment(new LogOrdner);

// A file that can't be opened reads as empty text. Binary mode keeps the length equal to the bytes
// on disk, which logAnfang relies on as an offset.
std::string dateiText(const std::filesystem::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
}

int geschlossenerPort() {
  ErsatzCloud c;
  return c.port();
}

// Gives each test its own folder, keyring, cloud and clock around one module that is not yet
// linked. Tests either call the waiting methods directly or start work and then wait with
// abarbeiten before they count requests.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestCa::gemeinsam().ordner.empty());
    TestCa::gemeinsam().vertrauen();
    ASSERT_TRUE(cloud.laeuft());
    speicher = Einstellungen::oeffnen(ordner.pfad(), "test");
    modul = neuesModul();
    // The log file is shared by the tests of this program. Waiting first lets lines of an earlier
    // test reach the file, so they lie before logAnfang and not in this test's part.
    Protokoll::warten();
    logAnfang = dateiText(Protokoll::datei()).size();
  }
  // The module goes first because it refers to the fixture: the keyring holds a mutex and can't be
  // copied, and the clock function captures this.
  void TearDown() override { modul.reset(); }

  // Builds a module on the fixture's settings, keyring and "benutzt" path. A second call therefore
  // acts like a restart: what was stored stays, what was only in memory is gone.
  std::shared_ptr<CloudModul> neuesModul() {
    auto m = std::make_shared<CloudModul>(CloudModul::Umgebung{speicher,
                                                               bund,
                                                               [] { return std::string("Werkbank"); },
                                                               {},
                                                               ordner.pfad() / "benutzt",
                                                               [this] { return uhr.load(); }});
    m->angabenSetzen(id, "relais.example:47999");
    return m;
  }

  // Pairs with the stand-in cloud; the cloud issues `schluessel`.
  void verknuepfen(const std::string& schluessel = "K-1") {
    cloud.cloud({{"code", code},
                 {"schluessel", schluessel},
                 {"kern", {{"basis", cloud.adresse()}, {"instanz", "inst-1"}}}});
    const auto r = modul->verknuepfen(cloud.adresse(), code);
    ASSERT_TRUE(r.ok) << r.code;
    // Pairing starts a report in the background; without this wait it could arrive in the middle
    // of a test's own counting.
    ASSERT_TRUE(modul->abarbeiten(20s));
  }

  // A token the cloud vouches for.
  void ausweisAusstellen(const std::string& token, Json felder = Json::object()) {
    Json a = {{"modul", modulName},
              {"rolle", "verwalter"},
              {"exp", uhr.load() + 300},
              {"instanz", "inst-1"},
              {"name", "Ada Admin"}};
    for (auto& [k, v] : felder.items()) a[k] = v;
    // Starts from the tokens already issued, so the map written back still holds them.
    auto alle = cloud.zustand()["ausweise"];
    alle[token] = a;
    cloud.cloud({{"ausweise", alle}});
  }

  // Only what was logged since SetUp. The wait is needed because lines may still be on their way
  // to the file.
  std::string neueLogzeilen() {
    Protokoll::warten();
    return dateiText(Protokoll::datei()).substr(logAnfang);
  }

  TempOrdner ordner;
  BeobachteterSchluesselbund bund;
  ErsatzCloud cloud;
  std::shared_ptr<Einstellungen> speicher;
  // Seconds since the epoch, the same unit as "exp" in the tokens. Atomic because the module may
  // read it from its own threads while a test moves it on.
  std::atomic<std::int64_t> uhr{static_cast<std::int64_t>(std::time(nullptr))};
  std::shared_ptr<CloudModul> modul;
  std::size_t logAnfang = 0;
};

TEST_F(CloudTest, KopplungSpeichertUndMeldet) {
  // The base ends in two slashes, and the typed address has no scheme, a trailing slash and spaces
  // around it. Both must be stored in the plain form that cloud.adresse() gives.
  cloud.cloud({{"code", code},
               {"schluessel", "K-geheim-1"},
               {"kern", {{"basis", cloud.adresse() + "//"}, {"instanz", "inst-1"}}}});
  const std::string getippt = "127.0.0.1:" + std::to_string(cloud.port()) + "/";
  const auto r = modul->verknuepfen("  " + getippt, std::string(" ") + code + "\n");
  ASSERT_TRUE(r.ok) << r.code;
  ASSERT_TRUE(modul->abarbeiten(20s));

  EXPECT_EQ(speicher->text("cloudBasis"), cloud.adresse());
  EXPECT_EQ(speicher->text("cloudAdresse"), cloud.adresse());
  EXPECT_EQ(speicher->text("cloudInstanz"), "inst-1");
  EXPECT_EQ(bund.wert("cloudSchluessel"), "K-geheim-1");
  const auto z = modul->zustand();
  EXPECT_EQ(*z.at("verknuepft").als<bool>(), true);
  EXPECT_EQ(*z.at("basis").als<std::string>(), cloud.adresse());
  EXPECT_EQ(*z.at("fehler").als<std::string>(), "");

  const auto anfragen = cloud.anfragen();
  // The pairing and the report it starts, in that order. The count holds only because abarbeiten
  // has waited for the report.
  ASSERT_EQ(anfragen.size(), 2u);
  const auto& k = anfragen[0];
  EXPECT_EQ(k["methode"], "POST");
  EXPECT_EQ(k["pfad"], "/api/kern/verknuepfen");
  // The key is issued in the answer to this very request, so the request can't carry one yet.
  EXPECT_FALSE(k["kopf"].contains("x-vok-modul-schluessel"));
  EXPECT_EQ(k["kopf"]["content-type"], "application/json");
  EXPECT_EQ(k["kopf"]["user-agent"], std::string("VOK Remote macOS Client ") + vok::Programm::version);
  const auto angaben = Json::parse(k["koerper"].get<std::string>());
  EXPECT_EQ(angaben["code"], code);
  EXPECT_EQ(angaben["kennung"], modulName);
  EXPECT_EQ(angaben["art"], "extern");
  EXPECT_EQ(angaben["oeffnen"], "vok-cloud-anmelden");
  EXPECT_EQ(angaben["menue"], true);
  // rfind with position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(angaben["hilfe"].get<std::string>().rfind("https://", 0), 0u);
  EXPECT_EQ(angaben["url"], "https://relais.example:47999/cloud/123456789");
  EXPECT_EQ(angaben["name"]["de"], "VOK Remote Werkbank");
  EXPECT_EQ(angaben["name"]["en"], "VOK Remote Werkbank");
  EXPECT_EQ(angaben["symbol"], "bildschirm");
  EXPECT_EQ(angaben["logo"], "");
  EXPECT_EQ(angaben["version"], vok::Programm::version);

  // The report that pairing starts carries the module key.
  const auto& m = anfragen[1];
  EXPECT_EQ(m["pfad"], "/api/kern/melden");
  EXPECT_EQ(m["kopf"]["x-vok-modul-schluessel"], "K-geheim-1");
  const auto meldung = Json::parse(m["koerper"].get<std::string>());
  // The report sends the same kind of details as pairing but leaves out the code and the module's
  // name; the key in the header takes their place.
  EXPECT_FALSE(meldung.contains("code"));
  EXPECT_FALSE(meldung.contains("kennung"));
  EXPECT_EQ(meldung["url"], "https://relais.example:47999/cloud/123456789");

  EXPECT_NE(neueLogzeilen().find("VOK Cloud verknüpft: " + cloud.adresse() + " als " + modulName),
            std::string::npos);
}

TEST_F(CloudTest, KopplungOhneBasisNimmtDieGetippteAdresse) {
  cloud.cloud({{"code", code}, {"schluessel", "K"}, {"kern", Json::object()}});
  ASSERT_TRUE(modul->verknuepfen(cloud.adresse(), code).ok);
  EXPECT_EQ(speicher->text("cloudBasis"), cloud.adresse());
  EXPECT_EQ(speicher->text("cloudAdresse"), cloud.adresse());
  // Stored as empty, not left out: an absent setting is nullopt and would not equal "".
  EXPECT_EQ(speicher->text("cloudInstanz"), "");
}

struct KopplungFall {
  const char* name;
  std::function<void(ErsatzCloud&)> vorbereiten;
  std::function<std::string(ErsatzCloud&)> adresse;
  std::string code;
  std::string erwartet;
  bool anfrage;  // a request reached the cloud
};

TEST_F(CloudTest, KopplungAbgelehnt) {
  const auto hier = [](ErsatzCloud& c) { return c.adresse(); };
  // The answer is captured by value because the returned function runs later, when the parameter
  // is gone.
  const auto regel = [](Json antwort) {
    return [antwort](ErsatzCloud& c) { c.regel("/api/kern/verknuepfen", antwort); };
  };
  // The first three cases must fail before anything is sent. "nichtErreichbar" stands for no
  // answer at all, "server" for an answer that can't be used. The 500 case carries a complete
  // body, so the status alone has to refuse it. Leaving out "kern" is refused, while an empty
  // "kern" object is enough for a link.
  const std::vector<KopplungFall> faelle = {
      {"7 Zeichen nach dem Trimmen", {}, hier, "  ABCDEFG \n", "eingabe", false},
      {"nur Schraegstriche", {}, [](ErsatzCloud&) { return std::string("///"); }, code, "eingabe", false},
      {"http ausserhalb von loopback",
       {},
       [](ErsatzCloud&) { return std::string("http://cloud.example.invalid"); },
       code,
       "eingabe",
       false},
      {"falscher Code", {}, hier, "FALSCH-99", "kopplungscode", true},
      {"Server aus",
       {},
       [](ErsatzCloud&) { return "https://127.0.0.1:" + std::to_string(geschlossenerPort()); },
       code,
       "nichtErreichbar",
       false},
      {"Status 500",
       regel({{"status", 500}, {"json", {{"modul_schluessel", "K"}, {"kern", Json::object()}}}}), hier, code,
       "server", true},
      {"kaputtes JSON", regel({{"koerper", "{\"modul_schluessel\": \"K\", "}}), hier, code, "server", true},
      {"HTML", regel({{"koerper", "<html>ok</html>"}}), hier, code, "server", true},
      {"ohne kern", regel({{"json", {{"modul_schluessel", "K"}}}}), hier, code, "server", true},
      {"leerer Schluessel", regel({{"json", {{"modul_schluessel", ""}, {"kern", Json::object()}}}}), hier,
       code, "server", true},
      {"Umleitung wird nicht verfolgt",
       regel({{"status", 302}, {"kopf", {{"Location", "https://localhost:1/api/kern/verknuepfen"}}}}), hier,
       code, "server", true},
      {"riesige Antwort", regel({{"groesse", 3 * 1024 * 1024}, {"stueckweise", true}}), hier, code, "server",
       true},
  };
  // With this state the cloud would accept the pairing, so each refusal comes from the case itself
  // and not from a cloud that was never ready.
  cloud.cloud({{"code", code}, {"schluessel", "K"}, {"kern", Json::object()}});
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Drops the answer set by the case before, which would otherwise hide the one under test.
    cloud.regelnLoeschen();
    if (f.vorbereiten) f.vorbereiten(cloud);
    // Requests add up over the cases, so only the difference tells whether this one reached the
    // cloud.
    const auto vorher = cloud.anfragen().size();
    const auto r = modul->verknuepfen(f.adresse(cloud), f.code);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, f.erwartet);
    EXPECT_EQ(cloud.anfragen().size() - vorher, f.anfrage ? 1u : 0u);
    // Nothing of a link is left behind.
    EXPECT_FALSE(speicher->text("cloudBasis"));
    EXPECT_FALSE(speicher->text("cloudAdresse"));
    EXPECT_FALSE(bund.wert("cloudSchluessel"));
  }
  const auto log = neueLogzeilen();
  EXPECT_NE(log.find("VOK Cloud verknüpfen: http://cloud.example.invalid abgelehnt: unverschlüsselt"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VOK Cloud verknüpfen: Keine Verbindung zum Server"), std::string::npos) << log;
}

TEST_F(CloudTest, KopplungAchtZeichenWerdenGesendet) {
  cloud.cloud({{"code", "ABCDEFGH"}, {"schluessel", "K"}, {"kern", Json::object()}});
  // Eight characters are the shortest code that passes; seven are refused above. The cloud expects
  // "ABCDEFGH", so the tab and the space must be gone before sending.
  EXPECT_TRUE(modul->verknuepfen(cloud.adresse(), "\tABCDEFGH ").ok);
}

TEST_F(CloudTest, SchluesselbundVerweigertSpeichertNichts) {
  cloud.cloud({{"code", code}, {"schluessel", "K"}, {"kern", {{"basis", cloud.adresse()}}}});
  // The cloud has already accepted the code when the keyring refuses the key. A base without its
  // key would be half a link, so none of the settings may be written either.
  bund.schreibenVerweigern = true;
  const auto r = modul->verknuepfen(cloud.adresse(), code);
  EXPECT_EQ(r.code, "server");
  EXPECT_FALSE(speicher->text("cloudBasis"));
  EXPECT_FALSE(speicher->text("cloudAdresse"));
  EXPECT_FALSE(speicher->text("cloudInstanz"));
}

TEST_F(CloudTest, UrlAusDerVermittlung) {
  // Empty pieces between colons don't count: "::relais.example::6000" gives host relais.example
  // and port 6000. With no port left, as in "relais.example:", 47820 is used.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"relais.example:5000", "https://relais.example:5000/cloud/123456789"},
      {"relais.example", "https://relais.example:47820/cloud/123456789"},
      {"relais.example:", "https://relais.example:47820/cloud/123456789"},
      {"::relais.example::6000", "https://relais.example:6000/cloud/123456789"},
  };
  for (const auto& [vermittlung, url] : faelle) {
    modul->angabenSetzen(id, vermittlung);
    // Builds the details without sending them; std::nullopt means there is no pairing code to
    // include.
    EXPECT_EQ(modul->angaben(std::nullopt)["url"], url) << vermittlung;
  }
  // Empty: the default endpoint's host, port 47820.
  modul->angabenSetzen(id, "");
  EXPECT_NE(modul->angaben(std::nullopt)["url"].get<std::string>().find(":47820/cloud/123456789"),
            std::string::npos);
  // Colons alone leave no host, so this must end at the same default as an empty text.
  modul->angabenSetzen(id, ":::");
  EXPECT_NE(modul->angaben(std::nullopt)["url"].get<std::string>().find(":47820/cloud/123456789"),
            std::string::npos);
}

TEST_F(CloudTest, MeldungUndIhreFehler) {
  verknuepfen();
  // letzterFehler tells about the latest report only: the failures below set it and the next
  // success clears it.
  EXPECT_EQ(modul->letzterFehler(), "");

  cloud.regel("/api/kern/melden", {{"status", 503}});
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "server");

  // A redirect is a failed report and is not followed, so the key is not carried to another
  // address.
  cloud.regel("/api/kern/melden", {{"status", 301}, {"kopf", {{"Location", "https://localhost:1/"}}}});
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "server");

  cloud.regelnLoeschen();
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "");
  EXPECT_EQ(cloud.anfragen("/api/kern/melden").back()["kopf"]["x-vok-modul-schluessel"], "K-1");

  // Unreachable; the link stays.
  speicher->setzen("cloudAdresse", "https://127.0.0.1:" + std::to_string(geschlossenerPort()));
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "nichtErreichbar");
  // Only a refusal of the key ends a link; an outage must not force the user to pair again.
  EXPECT_TRUE(modul->verknuepftLesen());

  // Without cloudAdresse the cloud's own base is used.
  speicher->entfernen("cloudAdresse");
  const auto vorher = cloud.anfragen("/api/kern/melden").size();
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "");
  EXPECT_EQ(cloud.anfragen("/api/kern/melden").size(), vorher + 1);
}

TEST_F(CloudTest, MeldungAnHttpAdresseWirdNichtGesendet) {
  verknuepfen();
  const auto vorher = cloud.anfragen().size();
  // Written straight into the settings, past the check in verknuepfen. The report has to refuse
  // plain http by itself, before the key leaves the computer.
  speicher->setzen("cloudAdresse", "http://cloud.example.invalid");
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "nichtErreichbar");
  EXPECT_EQ(cloud.anfragen().size(), vorher);
  EXPECT_NE(neueLogzeilen().find("VOK Cloud: keine Meldung an http://cloud.example.invalid: unverschlüsselt"),
            std::string::npos);
  // Plain http to this computer is allowed (tests, special setups).
  ErsatzCloud klar(ErsatzCloud::Art::klar);
  klar.cloud({{"aktiv", "K-1"}});
  speicher->setzen("cloudAdresse", klar.adresse());
  modul->melden();
  EXPECT_EQ(modul->letzterFehler(), "");
  EXPECT_EQ(klar.anfragen("/api/kern/melden").size(), 1u);
}

TEST_F(CloudTest, Meldung401LoestVerknuepfung) {
  verknuepfen();
  // The cloud no longer holds a key for this module, so the one sent with the report is refused
  // with 401.
  cloud.cloud({{"aktiv", nullptr}});
  modul->melden();
  EXPECT_FALSE(modul->verknuepftLesen());
  EXPECT_FALSE(speicher->text("cloudBasis"));
  EXPECT_FALSE(speicher->text("cloudAdresse"));
  EXPECT_FALSE(speicher->text("cloudInstanz"));
  // Settings and key must go together. A key left behind would belong to no address.
  EXPECT_FALSE(bund.wert("cloudSchluessel"));
  EXPECT_EQ(*modul->zustand().at("verknuepft").als<bool>(), false);
  EXPECT_NE(neueLogzeilen().find("VOK Cloud: Verknüpfung wurde in der Cloud gelöst"), std::string::npos);
  // Not linked: a report sends nothing.
  const auto vorher = cloud.anfragen().size();
  modul->melden();
  EXPECT_EQ(cloud.anfragen().size(), vorher);
}

// A 401 that answers a request made with an old key must not remove a link
// made since (the user unlinked and paired again while it travelled).
TEST_F(CloudTest, Spaete401FuerAltenSchluesselLoeschtNeueVerknuepfungNicht) {
  verknuepfen("K-alt");
  cloud.regel("/api/kern/melden", {{"status", 401}, {"json", {{"fehler", "modul"}}}, {"verzoegerung", 1.0}});
  std::thread melder([this] { modul->melden(); });
  // The report from pairing was the first, so a count of two means the slow one has arrived. The
  // loop gives up after 200 rounds of 10 ms, about two seconds. The answer is held back for one
  // second, which leaves time to change the key meanwhile.
  for (int i = 0; i < 200 && cloud.anfragen("/api/kern/melden").size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  // Puts the new key in place directly, with no request of its own. When the 401 arrives, the key
  // it answers (K-alt) differs from the stored one (K-neu), and the link must stay.
  bund.setzen("cloudSchluessel", "K-neu");
  // The late answer has been handled once melden returns, so the checks below can't run too early.
  melder.join();
  EXPECT_EQ(bund.wert("cloudSchluessel"), "K-neu");
  EXPECT_TRUE(speicher->text("cloudBasis"));
  EXPECT_EQ(neueLogzeilen().find("gelöst"), std::string::npos);

  // The same answer for the key now stored does remove the link.
  cloud.regel("/api/kern/melden", {{"status", 401}, {"json", {{"fehler", "modul"}}}});
  modul->melden();
  EXPECT_FALSE(bund.wert("cloudSchluessel"));
  EXPECT_FALSE(speicher->text("cloudBasis"));
}

TEST_F(CloudTest, TrennenSagtEsDerCloud) {
  verknuepfen();
  modul->trennen();
  const auto weg = cloud.anfragen("/api/kern/verknuepfen");
  ASSERT_EQ(weg.back()["methode"], "DELETE");
  // The cloud recognises the module by its key, so the request has to take the key along before it
  // is deleted here.
  EXPECT_EQ(weg.back()["kopf"]["x-vok-modul-schluessel"], "K-1");
  EXPECT_TRUE(cloud.zustand()["aktiv"].is_null());
  EXPECT_FALSE(modul->verknuepftLesen());
  EXPECT_FALSE(speicher->text("cloudBasis"));
  EXPECT_FALSE(bund.wert("cloudSchluessel"));
}

TEST_F(CloudTest, TrennenOhneErreichbareCloudLoestLokal) {
  verknuepfen();
  speicher->setzen("cloudAdresse", "https://127.0.0.1:" + std::to_string(geschlossenerPort()));
  // The request fails, yet the link must be gone on this side: a user can't be held to a cloud
  // that no longer answers.
  modul->trennen();
  EXPECT_FALSE(modul->verknuepftLesen());
  EXPECT_FALSE(speicher->text("cloudBasis"));
  EXPECT_FALSE(speicher->text("cloudAdresse"));
  EXPECT_FALSE(bund.wert("cloudSchluessel"));
  EXPECT_EQ(*modul->zustand().at("verknuepft").als<bool>(), false);
  // The cloud still knows the module: nothing reached it.
  EXPECT_EQ(cloud.zustand()["aktiv"], "K-1");
}

// The window's side: einrichten, the mirror, the daily timer and the
// started operations, with the test thread as the main loop. No keyring call
// may happen on it.
TEST_F(CloudTest, HauptschleifeLiestNieDenSchluesselbund) {
  FalscheSchleife schleife;
  cloud.cloud({{"code", code}, {"schluessel", "K-1"}, {"kern", {{"basis", cloud.adresse()}}}});
  modul->einrichten(id, "relais.example:47999", schleife);
  auto anzeige = CloudAnzeige::erstellen(modul);
  EXPECT_FALSE(anzeige->verknuepft());
  // Comparing the whole list also proves that there is just one timer. FalscheSchleife keeps the
  // interval without waiting for it.
  EXPECT_EQ(schleife.takte(), std::vector<vok::Hauptschleife::Dauer>{std::chrono::hours(24)});

  std::optional<CloudModul::Kopplung> ergebnis;
  modul->verknuepfenStarten(cloud.adresse(), code, [&](CloudModul::Kopplung k) { ergebnis = k; });
  // Waits for the callback and the mirror together, since nothing here promises that both arrive
  // in the same turn of the loop.
  ASSERT_TRUE(schleife.bis([&] { return ergebnis && anzeige->verknuepft(); }));
  EXPECT_TRUE(ergebnis->ok);
  EXPECT_EQ(anzeige->basis(), cloud.adresse());
  EXPECT_EQ(anzeige->fehler(), "");
  // The report started by pairing must be finished, or it could be taken for the one the timer
  // starts below.
  ASSERT_TRUE(modul->abarbeiten(20s));

  // The daily timer starts one report.
  const auto vorher = cloud.anfragen("/api/kern/melden").size();
  schleife.uhrenFeuern();
  ASSERT_TRUE(schleife.bis([&] { return cloud.anfragen("/api/kern/melden").size() == vorher + 1; }));

  // A failing report shows in the mirror.
  cloud.regel("/api/kern/melden", {{"status", 500}});
  modul->meldenStarten();
  ASSERT_TRUE(schleife.bis([&] { return anzeige->fehler() == "server"; }));

  bool getrennt = false;
  modul->trennenStarten([&] { getrennt = true; });
  ASSERT_TRUE(schleife.bis([&] { return getrennt && !anzeige->verknuepft(); }));
  EXPECT_EQ(anzeige->fehler(), "");
  // Reading the state again and again on the loop's thread must get by without the keyring.
  for (int i = 0; i < 20; ++i) (void)modul->zustand();

  // Covers everything since the fixture was built, so creating the module counts too. The fake
  // notes accesses that fail as well.
  EXPECT_FALSE(bund.vonFaden(std::this_thread::get_id()));
}

// The service's one line at start-up: the process's instance on the
// platform's keyring, one report at once, one a day.
TEST_F(CloudTest, StartenAusDemDienst) {
  FalschePlattform plattform;
  // The key lies in the platform's keyring and not in the fixture's, so the report succeeds only
  // if starten uses the platform it was given.
  plattform.bund.werte["cloudSchluessel"] = "K-1";
  // Only the base is set. Without cloudAdresse the report goes to the base.
  speicher->setzen("cloudBasis", cloud.adresse());
  cloud.cloud({{"aktiv", "K-1"}});
  FalscheSchleife schleife;
  auto m = CloudModul::starten(plattform, speicher, id, "relais.example:1234", schleife);
  EXPECT_EQ(CloudModul::gemeinsam(), m);
  EXPECT_EQ(schleife.takte(), std::vector<vok::Hauptschleife::Dauer>{std::chrono::hours(24)});
  ASSERT_TRUE(schleife.bis([&] { return cloud.anfragen("/api/kern/melden").size() == 1; }));
  ASSERT_TRUE(m->abarbeiten(20s));
  const auto meldung = Json::parse(cloud.anfragen("/api/kern/melden")[0]["koerper"].get<std::string>());
  EXPECT_EQ(meldung["name"]["de"], "VOK Remote Testrechner");
  EXPECT_EQ(meldung["url"], "https://relais.example:1234/cloud/123456789");
  EXPECT_EQ(m->letzterFehler(), "");
  // A second start-up keeps the instance and its single timer.
  EXPECT_EQ(CloudModul::starten(plattform, speicher, id, "", schleife), m);
  EXPECT_EQ(schleife.takte().size(), 1u);
  // Work begun by the second start has to end before plattform and schleife go out of scope.
  ASSERT_TRUE(m->abarbeiten(20s));
}

// --- identity tokens -------------------------------------------------------

TEST_F(CloudTest, AusweisAngenommenUndNurEinmal) {
  verknuepfen();
  ausweisAusstellen("tok-1");
  const auto a = modul->ausweisPruefenWartend("tok-1");
  EXPECT_TRUE(a.angenommen);
  EXPECT_EQ(a.name, "Ada Admin");
  EXPECT_EQ(a.code, "");
  const auto anfragen = cloud.anfragen("/api/kern/ausweis");
  ASSERT_EQ(anfragen.size(), 1u);
  // The request carries the token and nothing else; the key travels in the header.
  EXPECT_EQ(Json::parse(anfragen[0]["koerper"].get<std::string>()), Json({{"ausweis", "tok-1"}}));
  EXPECT_EQ(anfragen[0]["kopf"]["x-vok-modul-schluessel"], "K-1");
  EXPECT_NE(neueLogzeilen().find("VOK Cloud: Ausweis von Ada Admin angenommen"), std::string::npos);

  const auto zweit = modul->ausweisPruefenWartend("tok-1");
  EXPECT_FALSE(zweit.angenommen);
  EXPECT_EQ(zweit.code, "ausweis");
  EXPECT_EQ(zweit.name, "");
  // Still one request: the repeat was refused from the module's own record, without asking the
  // cloud.
  EXPECT_EQ(cloud.anfragen("/api/kern/ausweis").size(), 1u);

  // The handshake's hook is the same check.
  const auto pruefer = modul->ausweisPruefer();
  EXPECT_EQ(pruefer("tok-1").code, "ausweis");
}

TEST_F(CloudTest, AusweisAbgelehntUndWiederVerwendbar) {
  verknuepfen();
  const auto a = modul->ausweisPruefenWartend("tok-unbekannt");
  EXPECT_FALSE(a.angenommen);
  EXPECT_EQ(a.code, "ausweis");
  // A refusal records nothing: once the cloud vouches, the token works.
  ausweisAusstellen("tok-unbekannt");
  EXPECT_TRUE(modul->ausweisPruefenWartend("tok-unbekannt").angenommen);

  // A wrong role has its own code, so it can be told apart from a bad token. Another instance
  // (inst-2 instead of inst-1) and an expiry one second ago both count as "ausweis".
  ausweisAusstellen("tok-rolle", {{"rolle", "benutzer"}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-rolle").code, "rolle");
  ausweisAusstellen("tok-instanz", {{"instanz", "inst-2"}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-instanz").code, "ausweis");
  ausweisAusstellen("tok-alt", {{"exp", uhr.load() - 1}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-alt").code, "ausweis");

  // With 502 or a redirect the cloud has given no verdict on the token, so the code is
  // "cloudFehler" and not "ausweis".
  cloud.regel("/api/kern/ausweis", {{"status", 502}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-x").code, "cloudFehler");
  cloud.regel("/api/kern/ausweis", {{"status", 307}, {"kopf", {{"Location", "https://localhost:1/"}}}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-x").code, "cloudFehler");
  // The tokens of this test begin with "tok-", so one search covers them, whether accepted or
  // refused.
  EXPECT_EQ(neueLogzeilen().find("tok-"), std::string::npos);
}

TEST_F(CloudTest, AusweisOhneVerknuepfung) {
  const auto a = modul->ausweisPruefenWartend("tok-1");
  EXPECT_EQ(a.code, "cloud");
  // Without a link there is no cloud to ask, and the fixture's cloud has seen no request at all.
  EXPECT_TRUE(cloud.anfragen().empty());
}

TEST_F(CloudTest, AusweisLaengeGrenze) {
  verknuepfen();
  // The limit of 8000 is inclusive: 8001 characters are refused before a request is made, 8000 are
  // sent and accepted.
  EXPECT_EQ(modul->ausweisPruefenWartend(std::string(8001, 'a')).code, "ausweis");
  EXPECT_TRUE(cloud.anfragen("/api/kern/ausweis").empty());
  const std::string lang(8000, 'a');
  ausweisAusstellen(lang);
  EXPECT_TRUE(modul->ausweisPruefenWartend(lang).angenommen);
  EXPECT_EQ(cloud.anfragen("/api/kern/ausweis").size(), 1u);
}

TEST_F(CloudTest, AusweisCloudAntwortetNichtRechtzeitig) {
  verknuepfen();
  cloud.regel("/api/kern/ausweis", {{"stumm", true}});
  const auto beginn = CloudModul::Uhr::now();
  // The deadline is a point in time, not a duration. The upper bound of 3 s leaves slack for a
  // slow machine and still shows that the wait ended on its own.
  const auto a = modul->ausweisPruefen("tok-1", beginn + 500ms);
  EXPECT_EQ(a.code, "cloudFehler");
  EXPECT_LT(CloudModul::Uhr::now() - beginn, 3s);
  // Giving up must also take back any mark on the token, or a slow cloud would use it up.
  EXPECT_EQ(modul->benutzt().anzahl(), 0u);
}

// An answer that comes after the wait is neither taken nor logged, and the
// token is not used up by it.
TEST_F(CloudTest, AusweisSpaeteAntwortWirdVerworfen) {
  verknuepfen();
  const Json gut = {{"ausweis",
                     {{"modul", modulName},
                      {"rolle", "verwalter"},
                      {"exp", uhr.load() + 300},
                      {"instanz", "inst-1"},
                      {"name", "Spaet"}}}};
  cloud.regel("/api/kern/ausweis", {{"json", gut}, {"verzoegerung", 1.0}});
  const auto a = modul->ausweisPruefen("tok-spaet", CloudModul::Uhr::now() + 400ms);
  EXPECT_EQ(a.code, "cloudFehler");
  EXPECT_FALSE(a.angenommen);
  // The answer is due after 1 s and the wait ended at 0.4 s. Another second brings the clock to
  // about 1.4 s, so the late answer has had time to arrive and be dropped.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(neueLogzeilen().find("angenommen"), std::string::npos);
  cloud.regel("/api/kern/ausweis", {{"json", gut}});
  // Accepting it now proves that neither the timeout nor the late answer marked the token as used.
  EXPECT_TRUE(modul->ausweisPruefenWartend("tok-spaet").angenommen);
}

// Two connections with the same token at once: only one gets in.
TEST_F(CloudTest, AusweisGleichzeitigNurEinmal) {
  verknuepfen();
  const Json gut = {
      {"ausweis",
       {{"modul", modulName}, {"rolle", "verwalter"}, {"exp", uhr.load() + 300}, {"instanz", "inst-1"}}}};
  // The delay keeps the first check open for half a second, so the second thread most likely asks
  // while it is still undecided.
  cloud.regel("/api/kern/ausweis", {{"json", gut}, {"verzoegerung", 0.5}});
  vok::AusweisAntwort x, y;
  std::thread a([&] { x = modul->ausweisPruefenWartend("tok-doppelt"); });
  std::thread b([&] { y = modul->ausweisPruefenWartend("tok-doppelt"); });
  a.join();
  b.join();
  // The two bools add up as numbers, so 1 means exactly one of them got in.
  EXPECT_EQ(x.angenommen + y.angenommen, 1);
  EXPECT_EQ((x.angenommen ? y : x).code, "ausweis");
  // The token must be claimed before the cloud is asked. If it were marked only after a good
  // answer, both threads would send a request.
  EXPECT_EQ(cloud.anfragen("/api/kern/ausweis").size(), 1u);
}

TEST_F(CloudTest, AusweisGiltNachNeustartAlsBenutzt) {
  verknuepfen();
  ausweisAusstellen("tok-1");
  // The largest expiry possible. Adding the 60 s of grace to it would overflow a signed 64-bit
  // number, and a wrapped value would look long expired and free the token again.
  ausweisAusstellen("tok-ewig", {{"exp", std::numeric_limits<std::int64_t>::max()}});
  ASSERT_TRUE(modul->ausweisPruefenWartend("tok-1").angenommen);
  ASSERT_TRUE(modul->ausweisPruefenWartend("tok-ewig").angenommen);
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-ewig").code, "ausweis");
  EXPECT_NE(
      dateiText(ordner.pfad() / "benutzt").find(std::to_string(std::numeric_limits<std::int64_t>::max())),
      std::string::npos);

  modul.reset();
  // The new module has an empty memory and can know the used tokens only from the file "benutzt".
  modul = neuesModul();
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-1").code, "ausweis");
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-ewig").code, "ausweis");
  // Two requests, one for each acceptance. The refusals before and after the restart asked
  // nothing.
  EXPECT_EQ(cloud.anfragen("/api/kern/ausweis").size(), 2u);
  // After exp + 60 s the entry goes; the cloud would then call it expired.
  uhr += 361;
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-1").code, "ausweis");
  EXPECT_EQ(cloud.anfragen("/api/kern/ausweis").size(), 3u);
}

TEST_F(CloudTest, Ausweis401ModulLoestVerknuepfung) {
  verknuepfen();
  ausweisAusstellen("tok-1");
  // A 401 alone doesn't end the link: this one has a different reason in its body, so it only
  // refuses the token.
  cloud.regel("/api/kern/ausweis", {{"status", 401}, {"koerper", "{\"fehler\": \"unbekannt\"}"}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-1").code, "ausweis");
  EXPECT_TRUE(modul->verknuepftLesen());
  cloud.regelnLoeschen();
  // Now the cloud knows another key and refuses the module itself. The code changes to "cloud" and
  // the link is removed.
  cloud.cloud({{"aktiv", "K-anders"}});
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-1").code, "cloud");
  EXPECT_FALSE(modul->verknuepftLesen());
  EXPECT_FALSE(speicher->text("cloudBasis"));
  EXPECT_FALSE(bund.wert("cloudSchluessel"));
}

TEST_F(CloudTest, AusweisAnHttpAdresseWirdNichtGefragt) {
  verknuepfen();
  speicher->setzen("cloudAdresse", "http://cloud.example.invalid");
  // The token isn't judged, only the way to the cloud is refused, hence "cloudFehler" and not
  // "ausweis".
  EXPECT_EQ(modul->ausweisPruefenWartend("tok-1").code, "cloudFehler");
  EXPECT_TRUE(cloud.anfragen("/api/kern/ausweis").empty());
  EXPECT_NE(neueLogzeilen().find("unverschlüsselt"), std::string::npos);
}

// Secrets (module key, pairing code, tokens) never reach the log, whatever
// path the requests take.
TEST_F(CloudTest, KeinGeheimnisImProtokoll) {
  const std::string schluessel = "MODULSCHLUESSEL-7f3a9c", kopplung = "KOPPLUNG-5e1d", token = "AUSWEIS-9b2c";
  cloud.cloud({{"code", kopplung}, {"schluessel", schluessel}, {"kern", {{"basis", cloud.adresse()}}}});
  // The wrong code contains the right one, so the search at the end also catches a refused code
  // written to the log.
  ASSERT_FALSE(modul->verknuepfen(cloud.adresse(), "FALSCH-" + kopplung).ok);
  ASSERT_TRUE(modul->verknuepfen(cloud.adresse(), kopplung).ok);
  ASSERT_TRUE(modul->abarbeiten(20s));
  // Pairing gave no instance here, so a token without one is accepted. The line break in the name
  // tries to start a log line of its own.
  ausweisAusstellen(token, {{"instanz", nullptr}, {"name", "Eve\nFehler: gefälscht"}});
  EXPECT_TRUE(modul->ausweisPruefenWartend(token).angenommen);
  EXPECT_FALSE(modul->ausweisPruefenWartend(token).angenommen);
  // Contains the real token, so logging an unknown token would be found too.
  EXPECT_FALSE(modul->ausweisPruefenWartend(token + "-unbekannt").angenommen);
  cloud.cloud({{"aktiv", nullptr}});
  modul->melden();
  // The refused key has ended the link. The pairing after it runs into a closed port, which adds
  // the unreachable case to the log.
  ASSERT_FALSE(modul->verknuepftLesen());
  ASSERT_FALSE(modul->verknuepfen("https://127.0.0.1:" + std::to_string(geschlossenerPort()), kopplung).ok);

  const std::string log = neueLogzeilen();
  // These finds come first to show that the log really holds these events; otherwise the searches
  // for secrets would pass on an empty text.
  EXPECT_NE(log.find("VOK Cloud verknüpft"), std::string::npos);
  // The line break is dropped and not replaced, so "Eve" and "Fehler" run together.
  EXPECT_NE(log.find("VOK Cloud: Ausweis von EveFehler: gefälscht angenommen"), std::string::npos) << log;
  EXPECT_NE(log.find("gelöst"), std::string::npos);
  for (const auto& geheim : {schluessel, kopplung, token})
    EXPECT_EQ(log.find(geheim), std::string::npos) << geheim;
  // Every line is one event: the forged name did not start a line.
  EXPECT_EQ(log.find("\nFehler: gefälscht"), std::string::npos);
}

}  // namespace
