// The update check, download and installation against a stand-in HTTPS
// server on loopback (test CA), with a program folder in a temporary folder.

#include "updates/Updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "ErsatzWebserver.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "TestSchluessel.h"
#include "ZipBauer.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "netz/Base64.h"
#include "netz/Krypto.h"
#include "plattform/EigeneHauptschleife.h"

using namespace vok;
using test::ErsatzWebserver;
using test::ZipEintragTest;

namespace {

// Gives an empty string for a file that cannot be opened, so a missing file fails a comparison
// instead of stopping the test.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string info(const std::string& kennung, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         kennung +
         "</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

// Lower case, the form in which the signed statement carries the checksum.
std::string sha256(const std::string& s) {
  auto h = Krypto::hex(Krypto::sha256(datenAus(s)));
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

// Defined before programm, which uses it as a default argument.
const std::string kennung = "de.vokwerk.remote.mac.client";

// A complete program folder whose binary is the text "neu " plus the version, so a test can tell
// from bin/vok-remote which version is installed. Passing another id makes a well-formed program
// that is not ours.
std::vector<ZipEintragTest> programm(const std::string& version, const std::string& id = kennung) {
  const std::string o = "vok-remote-" + version + "-Linux";
  return {{o + "/", "", S_IFDIR | 0755},
          {o + "/Info.plist", info(id, version), S_IFREG | 0644},
          {o + "/bin/vok-remote", "neu " + version, S_IFREG | 0755},
          {o + "/share/vok-remote/daten", "d", S_IFREG | 0644}};
}

// Sets up an installed program at version 0.1.6, a web server, a fresh key pair and a main loop on
// its own thread. The test thread calls the blocking methods of Updates directly, but reads its
// state through aufSchleife, so the reads happen on the loop's thread. Tests adjust konfig,
// grenzen and the program folder first and call erstellen afterwards.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestCa::gemeinsam().vertrauen();
    ASSERT_TRUE(server.laeuft());
    // Sends the log into the temporary folder, where the installation test reads it back.
    setenv("XDG_DATA_HOME", (t.pfad() / "daten").c_str(), 1);
    Sprache::setzeAktuell("de");
    std::filesystem::create_directories(ordner / "bin");
    std::filesystem::create_directories(t.pfad() / "tmp");
    std::ofstream(ordner / "Info.plist") << info(kennung, "0.1.6");
    // The text "alt" stands for the untouched program; unberuehrt compares with it.
    std::ofstream(ordner / "bin" / "vok-remote") << "alt";
    // Built here and not at its declaration, because the server's port and the public key go into
    // it.
    konfig = UpdateKonfig{"localhost", schluessel.oeffentlichPem(), server.port()};
    faden = std::thread([this] { schleife.laufen(); });
  }
  void TearDown() override {
    // Order matters. Updates goes first, while the loop it was given still runs; then the loop is
    // ended so that its thread can be joined; the log is waited for before the variable that
    // places it in the temporary folder is removed.
    updates.reset();
    schleife.beenden();
    faden.join();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }

  std::shared_ptr<Updates> erstellen() {
    // Sets the pause alone, so limits a test has put into grenzen beforehand remain.
    grenzen.pause = std::chrono::milliseconds(0);
    // The program folder is examined by Programmordner::zu at this moment, so a test that adds or
    // removes files in it has to do so before. A restart request does not restart anything: it
    // stores the path in the promise neustart.
    updates = Updates::erstellen(Updates::Umgebung{
        schleife, speicher, konfig, Programmordner::zu(ordner / "bin" / "vok-remote"), t.pfad() / "tmp",
        [this](const std::filesystem::path& p) { neustart.set_value(p); }, grenzen});
    return updates;
  }

  template <class F>
  auto aufSchleife(F f) {
    // Runs f on the loop's thread and waits for its result. The references to f and p stay valid
    // because get() does not return before the task has run. Since f's result is stored in a
    // promise by value, f has to return something, which is why tasks without a result end in
    // return 0. Call it from the test thread, as it blocks the caller.
    std::promise<decltype(f())> p;
    schleife.posten([&] { p.set_value(f()); });
    return p.get_future().get();
  }

  std::string unterschreiben(const std::string& text) { return Base64::kodieren(schluessel.signieren(text)); }

  // The version answer with a statement signed for `version` over the bytes given.
  nlohmann::json angebot(const std::string& version, const std::string& zip,
                         const std::string& url = "/d/u.zip") {
    // The checksum is computed from the bytes passed in, so serving other bytes later makes the
    // download fail its check. The path in url is appended to the local server's address, which
    // matches the host in konfig.
    const nlohmann::json angabe{{"produkt", "vok-remote-macos-client"},
                                {"version", version},
                                {"sha256", sha256(zip)},
                                {"downloadUrl", "https://localhost:" + std::to_string(server.port()) + url}};
    // The signature covers these bytes exactly, so the same string is signed and sent.
    const auto nutzlast = angabe.dump();
    return {{"version", version},
            {"versionHinweis", "Neu: alles"},
            {"versionHinweisEn", "New: everything"},
            {"versionNutzlast", nutzlast},
            {"versionSignatur", unterschreiben(nutzlast)}};
  }
  void versionAntwort(const nlohmann::json& j, int status = 200) {
    // A later call replaces the answer for this path, so a test can let the server change its mind
    // between two checks.
    server.regel("/wp-json/vok/v1/version", ErsatzWebserver::Antwort().mitStatus(status).mit(j.dump()));
  }
  std::string zipBytes(const std::vector<ZipEintragTest>& e) {
    // Written beside tmp and programme, not into them, so it does not disturb what unberuehrt
    // looks at.
    const auto p = t.pfad() / "bau.zip";
    EXPECT_TRUE(test::zipSchreiben(p, e));
    return lesen(p);
  }
  // The server offers `version` as this ZIP.
  void anbieten(const std::string& version, const std::string& zip) {
    versionAntwort(angebot(version, zip));
    server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(zip));
  }
  bool unberuehrt() {
    // Three conditions: the program file still has its old text, the download folder is empty (an
    // iterator on an empty folder equals the end iterator), and programme holds one entry, so no
    // staging or old folder remains.
    return lesen(ordner / "bin" / "vok-remote") == "alt" &&
           std::filesystem::directory_iterator(t.pfad() / "tmp") == std::filesystem::directory_iterator() &&
           std::distance(std::filesystem::directory_iterator(t.pfad() / "programme"), {}) == 1;
  }

  TempOrdner t;
  // Members are initialised in this order, and both this path and the settings store below depend
  // on t.
  std::filesystem::path ordner = t.pfad() / "programme" / "vok-remote";
  ErsatzWebserver server;
  test::TestSchluessel schluessel = test::TestSchluessel::neu();
  UpdateKonfig konfig;
  Updates::Grenzen grenzen;
  std::shared_ptr<Einstellungen> speicher = Einstellungen::oeffnen(t.pfad() / "einst", "dom");
  EigeneHauptschleife schleife;
  std::thread faden;
  std::shared_ptr<Updates> updates;
  // A promise takes one value, so a second restart request in the same test would throw.
  std::promise<std::filesystem::path> neustart;
};

}  // namespace

TEST_F(UpdatesTest, PruefenMerktDieAntwortUndFehlerAendernNichts) {
  auto u = erstellen();
  // The bytes behind the checksum do not matter here, as this test downloads nothing.
  auto antwort = angebot("0.2.0", "zip");
  antwort.erase("versionHinweisEn");
  // The flat field for the English note was removed above, so the text has to be found in the
  // nested object.
  antwort["versionHinweise"] = {{"en", "nested English"}};
  antwort["downloadUrl"] = "https://localhost/unsigniert.zip";
  versionAntwort(antwort);
  ASSERT_TRUE(u->pruefen());
  EXPECT_EQ(aufSchleife([&] { return u->server(); }), "0.2.0");
  EXPECT_EQ(aufSchleife([&] { return u->hinweis(); }), "Neu: alles");
  EXPECT_EQ(aufSchleife([&] { return u->hinweisEn(); }), "nested English");
  EXPECT_EQ(aufSchleife([&] { return u->downloadUrl(); }), "https://localhost/unsigniert.zip");
  // Checks the shape of the time alone, such as 01.02.2030 04:05, since the value depends on the
  // clock.
  EXPECT_TRUE(std::regex_match(aufSchleife([&] { return u->geprueft(); }),
                               std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)")));
  EXPECT_TRUE(aufSchleife([&] { return u->anzeigen(); }));

  // The request: a POST of the product as JSON, with our user agent.
  const auto anfragen = server.anfragen();
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_EQ(anfragen[0].methode, "POST");
  EXPECT_EQ(anfragen[0].pfad, "/wp-json/vok/v1/version?produkt=vok-remote-macos-client");
  EXPECT_EQ(anfragen[0].kopf.at("content-type"), "application/json");
  EXPECT_EQ(anfragen[0].kopf.at("user-agent"), "VOK Remote macOS Client/0.1.6 (Linux)");
  EXPECT_EQ(nlohmann::json::parse(anfragen[0].koerper),
            (nlohmann::json{{"produkt", "vok-remote-macos-client"}}));

  // Neither another status, nor a body that is not a JSON object, changes anything.
  versionAntwort({{"version", "9.9"}}, 201);
  EXPECT_FALSE(u->pruefen());
  server.regel("/wp-json/vok/v1/version", ErsatzWebserver::Antwort().mit("<html>wartung</html>"));
  EXPECT_FALSE(u->pruefen());
  server.regel("/wp-json/vok/v1/version", ErsatzWebserver::Antwort().mitStatus(500).mit("{}"));
  EXPECT_FALSE(u->pruefen());
  // Holds after three failed checks in a row: the last good answer is kept.
  EXPECT_EQ(aufSchleife([&] { return u->server(); }), "0.2.0");

  // Put off: hidden until the server names another version; the setting keeps it.
  aufSchleife([&] {
    u->spaeterSetzen();
    return 0;
  });
  EXPECT_FALSE(aufSchleife([&] { return u->anzeigen(); }));
  EXPECT_EQ(speicher->text("updateAus"), "0.2.0");
  // An answer without the signed pair keeps the last pair.
  versionAntwort({{"version", "0.3.0"}, {"versionHinweis", "drei"}});
  ASSERT_TRUE(u->pruefen());
  EXPECT_TRUE(aufSchleife([&] { return u->anzeigen(); }));
  // The note texts are replaced together: an English note from the previous answer must not appear
  // beside the new version.
  EXPECT_EQ(aufSchleife([&] { return u->hinweisEn(); }), "");
  Sprache::setzeAktuell("en");
  // With English selected and no English note, the plain note is shown instead of nothing.
  EXPECT_EQ(aufSchleife([&] { return u->hinweisText(); }), "drei");
  Sprache::setzeAktuell("de");
  auto plan = u->planung();
  ASSERT_TRUE(plan);
  // The server now names 0.3.0, but without signed data. The plan is made from the last signed
  // pair, so it stays at 0.2.0 while the display already follows the new answer.
  EXPECT_EQ(plan->version, "0.2.0");
}

TEST_F(UpdatesTest, AnfrageMeldetStatusUndFehlertext) {
  server.regel("/wp-json/vok/v1/version", ErsatzWebserver::Antwort().mit("<html>wartung</html>"));
  // Calls the request function without Updates, so status, object and error text can be looked at
  // separately.
  auto a = VOKServer::anfrage(konfig, Updates::versionPfad, {{"produkt", "x"}});
  EXPECT_EQ(a.status, 200);
  // Status and content are reported independently: the 200 stands even though the body could not
  // be read as JSON.
  EXPECT_FALSE(a.objekt);
  EXPECT_EQ(a.fehler, "Unlesbare Antwort vom Server.");
  server.regel("/wp-json/vok/v1/version", ErsatzWebserver::Antwort().mitStatus(404).mit(R"({"code":"weg"})"));
  a = VOKServer::anfrage(konfig, Updates::versionPfad, {});
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.objekt, (nlohmann::json{{"code", "weg"}}));
  // A 404 with a readable object is an answer, not an error; the caller has to look at the status.
  EXPECT_FALSE(a.fehler);
  server.regel("/wp-json/vok/v1/version",
               ErsatzWebserver::Antwort().mit("{}").langsam(std::chrono::seconds(5), 1));
  // The server's delay of 5 s is far beyond the 300 ms allowed without progress and still below
  // the 10 s allowed in total, so the shorter limit ends the request.
  a = VOKServer::anfrage(konfig, Updates::versionPfad, {}, {},
                         {.stillstand = std::chrono::milliseconds(300), .gesamt = std::chrono::seconds(10)});
  EXPECT_EQ(a.fehler, "Der Server hat nicht rechtzeitig geantwortet.");
  // The path must begin with a slash; without one it is refused as an address.
  EXPECT_EQ(VOKServer::anfrage(konfig, "ohne-schraegstrich", {}).fehler, "Adresse");
  konfig.port = 1;  // nothing listens there
  a = VOKServer::anfrage(konfig, Updates::versionPfad, {});
  // 0 stands for no HTTP answer at all.
  EXPECT_EQ(a.status, 0);
  ASSERT_TRUE(a.fehler);
  // rfind with position 0 tests for a prefix. What follows the prefix depends on the system and is
  // left open.
  EXPECT_EQ(a.fehler->rfind("Keine Verbindung: ", 0), 0u) << *a.fehler;
}

TEST_F(UpdatesTest, UnerreichbarerServerUndLeereAngabe) {
  // Has to happen before erstellen, which passes konfig on.
  konfig.port = 1;  // nothing listens there
  auto u = erstellen();
  EXPECT_FALSE(u->pruefen());
  EXPECT_EQ(u->installieren(), "Der Server hat keine beglaubigte Angabe zur neuen Version geliefert.");
  // The text returned to the caller is also kept for the display.
  EXPECT_EQ(aufSchleife([&] { return u->fehler(); }),
            "Der Server hat keine beglaubigte Angabe zur neuen Version geliefert.");
  EXPECT_FALSE(aufSchleife([&] { return u->laeuft(); }));
  // -1 means that no download is running, as opposed to 0, a download at its start.
  EXPECT_EQ(aufSchleife([&] { return u->fortschritt(); }), -1.0);
  EXPECT_TRUE(unberuehrt());
}

TEST_F(UpdatesTest, InstalliertNeuereVersionUndStartetNeu) {
  auto u = erstellen();
  const auto zip = zipBytes(programm("0.2.0"));
  // The signed address points to the detour and not to the file, so the checksum is what ties the
  // delivered file to the statement.
  versionAntwort(angebot("0.2.0", zip, "/d/umweg"));
  // A redirect on the update host is followed, hop by hop.
  server.regel("/d/umweg", ErsatzWebserver::Antwort().mitStatus(302).nach("/d/u.zip"));
  server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(zip));
  std::int64_t gemeldet = -1;
  ASSERT_EQ(u->installieren([&](std::int64_t n, std::int64_t) { gemeldet = n; }), std::nullopt);
  // The last report must be the whole size, not some earlier step.
  EXPECT_EQ(gemeldet, static_cast<std::int64_t>(zip.size()));

  auto f = neustart.get_future();
  // The wait is bounded, so a missing restart request fails the test instead of hanging it.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The path is the one the program had before; what lies there is now the new version.
  EXPECT_EQ(f.get(), ordner / "bin" / "vok-remote");
  EXPECT_EQ(lesen(ordner / "bin" / "vok-remote"), "neu 0.2.0");
  // Read again from the folder, so the Info.plist was exchanged along with the program.
  EXPECT_EQ(Programmordner::zu(ordner / "bin" / "vok-remote").version, "0.2.0");
  EXPECT_EQ(
      std::filesystem::status(ordner / "bin" / "vok-remote").permissions() & std::filesystem::perms::all,
      std::filesystem::perms(0755));
  // Neither the old folder, the staging folder nor the download stay behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.pfad() / "programme"), {}), 1);
  EXPECT_TRUE(std::filesystem::is_empty(t.pfad() / "tmp"));
  EXPECT_FALSE(aufSchleife([&] { return u->laeuft(); }));
  // The log has to be written out before it is read.
  Protokoll::warten();
  EXPECT_NE(lesen(Protokoll::datei()).find("Update installiert: Version 0.2.0, Neustart"), std::string::npos);
  // Until the new program has taken over, nothing else is installed.
  EXPECT_EQ(u->installieren(), "Der Download läuft schon.");
}

TEST_F(UpdatesTest, TabelleDerDownloads) {
  const auto zip = zipBytes(programm("0.2.0"));
  // The same server under another host name. The file could really be fetched there, so a client
  // that followed the redirect would succeed and show up in the list of requests.
  const auto fremd = "https://127.0.0.1:" + std::to_string(server.port());
  struct Fall {
    const char* name;
    // Run right before its row and not while the table is built, because the rows set different
    // answers for the same paths.
    std::function<void()> einrichten;
    std::string text;
    const char* nieAngefragt;  // a path the client must not request
  };
  const std::vector<Fall> faelle{
      {"Pruefsumme passt nicht",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         // One byte more than was signed is enough to change the checksum.
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(zip + "x"));
       },
       "Die geladene Datei stimmt nicht mit der beglaubigten Prüfsumme überein und wurde gelöscht.", nullptr},
      {"Umleitung zu anderem Host",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(302).nach(fremd + "/fremd.zip"));
         server.regel("/fremd.zip", ErsatzWebserver::Antwort().mit(zip));
       },
       "Die Umleitung führt von localhost weg. Abgebrochen.", "/fremd.zip"},
      {"Umleitung erst im zweiten Schritt",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         // The first hop stays on the update host and is allowed. The check has to be repeated for
         // the second one, which leaves it.
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(301).nach("/d/zwei"));
         server.regel("/d/zwei", ErsatzWebserver::Antwort().mitStatus(307).nach(fremd + "/fremd.zip"));
         server.regel("/fremd.zip", ErsatzWebserver::Antwort().mit(zip));
       },
       "Die Umleitung führt von localhost weg. Abgebrochen.", "/fremd.zip"},
      {"Umleitung auf http",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(302).nach(
                                      "http://localhost:" + std::to_string(server.port()) + "/klar.zip"));
       },
       "Die Umleitung führt von localhost weg. Abgebrochen.", "/klar.zip"},
      {"endlose Umleitung",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         // Points to itself, so the limit of 3 redirects set below is what ends it.
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(302).nach("/d/u.zip"));
       },
       "Der Download ist fehlgeschlagen: Zu viele Umleitungen", nullptr},
      {"zu gross",
       [&] {
         // The checksum is made from these 5000 bytes and would match, so the size limit of 4096
         // is the one reason for the refusal.
         const std::string riesig(5000, 'x');
         versionAntwort(angebot("0.2.0", riesig));
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(riesig).ohneGroesse());
       },
       "Der Download ist fehlgeschlagen: Datei zu groß", nullptr},
      {"langsamer Server",
       [&] {
         // The answer pauses for 1500 ms, longer than the 400 ms without progress allowed below.
         versionAntwort(angebot("0.2.0", zip));
         server.regel("/d/u.zip",
                      ErsatzWebserver::Antwort().mit(zip).langsam(std::chrono::milliseconds(1500), 100));
       },
       "Der Download ist fehlgeschlagen: Der Server hat nicht rechtzeitig geantwortet", nullptr},
      {"Status 404",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(404).mit("nicht da"));
       },
       "Der Server hat die Datei nicht geliefert.", nullptr},
      {"Umleitung ohne Ziel",
       [&] {
         versionAntwort(angebot("0.2.0", zip));
         server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(302));
       },
       "Der Server hat die Datei nicht geliefert.", nullptr},
  };
  grenzen.downloadHoechstens = 4096;
  grenzen.stillstand = std::chrono::milliseconds(400);
  grenzen.umleitungen = 3;
  auto u = erstellen();
  // One Updates object serves all rows. Each failed installation therefore has to clear its
  // running state, or the next row would be told that a download is already running.
  for (const auto& f : faelle) {
    f.einrichten();
    // A successful installation returns no text; the placeholder turns that into a readable
    // mismatch.
    EXPECT_EQ(u->installieren().value_or("(installiert)"), f.text) << f.name;
    EXPECT_TRUE(unberuehrt()) << f.name;
    if (f.nieAngefragt) {
      // Looks through the requests of earlier rows too, which is harmless here because no row may
      // request these paths.
      for (const auto& a : server.anfragen()) EXPECT_NE(a.pfad, f.nieAngefragt) << f.name;
    }
  }
}

TEST_F(UpdatesTest, TabelleDerUpdateAbbilder) {
  struct Fall {
    const char* name;
    std::string signiert;  // the signed version ("" : none)
    std::vector<ZipEintragTest> eintraege;
    std::string text;
    // False in the rows where the signed version is already not newer than the installed 0.1.6.
    // Those must be refused before anything is fetched.
    bool geladen = true;  // the download happened
  };
  // Takes the list by value, so the extra entry ends up in a copy.
  auto mit = [](std::vector<ZipEintragTest> e, ZipEintragTest zusatz) {
    e.push_back(std::move(zusatz));
    return e;
  };
  const std::string zipKaputt = "Das Update (ZIP) ließ sich nicht öffnen.";
  const std::string o = "vok-remote-0.2.0-Linux";
  // The rows follow the order of the checks. First come archives that cannot be opened, then
  // readable ones without a matching program, then versions. In the row signed as 0.3.0 the
  // program inside is 0.2.0: newer than the installed 0.1.6, yet refused, because it must be the
  // version that was signed.
  const std::vector<Fall> faelle{
      {"..", "0.2.0", mit(programm("0.2.0"), {o + "/../../boese", "x"}), zipKaputt},
      {"absoluter Pfad", "0.2.0", mit(programm("0.2.0"), {"/tmp/boese", "x"}), zipKaputt},
      {"Verweis", "0.2.0", mit(programm("0.2.0"), {o + "/bin/sh", "/bin/sh", S_IFLNK | 0777}), zipKaputt},
      {"Geraet", "0.2.0", mit(programm("0.2.0"), {o + "/null", "", S_IFCHR | 0666}), zipKaputt},
      {"zu viele Eintraege", "0.2.0",
       [&] {
         auto e = programm("0.2.0");
         // 4 entries of the program plus these 40 make 44, above the limit of 30. The bytes row
         // passes its limit in the same way, with 200000 against 100000.
         for (int i = 0; i < 40; ++i) e.push_back({o + "/viel/" + std::to_string(i), "x"});
         return e;
       }(),
       zipKaputt},
      {"zu viele Bytes", "0.2.0", mit(programm("0.2.0"), {o + "/gross", std::string(200000, 'g')}),
       zipKaputt},
      {"anderes Programm", "0.2.0", programm("0.2.0", "de.andere.app"),
       "Im Update steckt kein passendes Programm."},
      {"ohne Version im Programm",
       "",
       {{o + "/Info.plist", "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + kennung +
                                "</string></dict></plist>"}},
       "Im Update steckt kein passendes Programm."},
      {"Programm nicht neuer", "", programm("0.1.6"),
       "Auf dem Server liegt noch Version 0.1.6. Sie ist nicht neuer als diese Version 0.1.6, deshalb wird "
       "nichts "
       "installiert."},
      {"Programm aelter als signiert", "0.3.0", programm("0.2.0"),
       "Die Version im Update (0.2.0) ist nicht die beglaubigte Version 0.3.0."},
      {"signierte Version nicht neuer", "0.1.6", programm("0.1.6"),
       "Auf dem Server liegt noch Version 0.1.6. Sie ist nicht neuer als diese Version 0.1.6, deshalb wird "
       "nichts "
       "installiert.",
       false},
      {"signierte Version aelter", "0.1.5", programm("0.2.0"),
       "Auf dem Server liegt noch Version 0.1.5. Sie ist nicht neuer als diese Version 0.1.6, deshalb wird "
       "nichts "
       "installiert.",
       false},
  };
  grenzen.abbild = {.eintraege = 30, .bytes = 100000};
  auto u = erstellen();
  for (const auto& f : faelle) {
    const auto zip = zipBytes(f.eintraege);
    auto antwort = angebot(f.signiert, zip);
    // angebot has signed an empty version. For these rows the field must be missing altogether, so
    // it is removed and the statement signed again; otherwise the signature would be refused
    // before the program's version is looked at.
    if (f.signiert.empty()) {
      auto angabe = nlohmann::json::parse(antwort["versionNutzlast"].get<std::string>());
      angabe.erase("version");
      antwort["versionNutzlast"] = angabe.dump();
      antwort["versionSignatur"] = unterschreiben(angabe.dump());
    }
    versionAntwort(antwort);
    server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(zip));
    // The server's list grows from row to row, so remembering its length lets the check below look
    // at this row's requests alone.
    const auto vorher = server.anfragen().size();
    EXPECT_EQ(u->installieren().value_or("(installiert)"), f.text) << f.name;
    EXPECT_TRUE(unberuehrt()) << f.name;
    const auto anfragen = server.anfragen();
    const bool geladen = std::any_of(anfragen.begin() + static_cast<std::ptrdiff_t>(vorher), anfragen.end(),
                                     [](const auto& a) { return a.pfad == "/d/u.zip"; });
    EXPECT_EQ(geladen, f.geladen) << f.name;
  }
  // Asked once, after the loop: not one of the rows may have requested a restart.
  EXPECT_EQ(neustart.get_future().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(UpdatesTest, EinFlagFuerDownloadUndInstallation) {
  auto u = erstellen();
  const auto zip = zipBytes(programm("0.2.0"));
  versionAntwort(angebot("0.2.0", zip));
  // Delivered slowly, so the first download is still going on when the second call comes.
  server.regel("/d/u.zip", ErsatzWebserver::Antwort().mit(zip).langsam(std::chrono::milliseconds(20), 16));
  std::promise<std::optional<std::string>> erster;
  // installieren blocks until it is done, so the first call needs a thread of its own. Its result
  // travels through the promise and is read after the join.
  std::thread t1([&] { erster.set_value(u->installieren()); });
  // The first one runs once the server was asked for the file.
  for (int i = 0; i < 500 && server.anfragen().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(u->installieren(), "Der Download läuft schon.");
  t1.join();
  EXPECT_EQ(erster.get_future().get(), std::nullopt);
  // The refused second call must not have disturbed the first, which still completes.
  EXPECT_EQ(lesen(ordner / "bin" / "vok-remote"), "neu 0.2.0");
}

TEST_F(UpdatesTest, PaketverwaltungUndFehlendeEinrichtungErsetzenNichts) {
  std::filesystem::create_directories(ordner / "share" / "vok-remote");
  // The marker file alone makes the folder count as package-managed.
  std::ofstream(ordner / "share" / "vok-remote" / "paketverwaltet") << "dpkg\n";
  const auto zip = zipBytes(programm("0.2.0"));
  anbieten("0.2.0", zip);
  {
    auto u = erstellen();
    EXPECT_EQ(
        u->installieren(),
        "VOK Remote wurde über die Paketverwaltung installiert. Bitte über die Paketverwaltung aktualisieren "
        "(zum Beispiel mit apt).");
    // The check still tells about the new version.
    EXPECT_TRUE(u->pruefen());
    EXPECT_TRUE(aufSchleife([&] { return u->neuer(); }));
  }
  // Takes the marker away too, so the next refusal can come from the foreign program alone.
  std::filesystem::remove_all(ordner / "share");
  // A folder shared with other programs (an install into /usr/local) is never swapped out.
  std::ofstream(ordner / "bin" / "anderes-programm") << "x";
  {
    auto u = erstellen();
    // A new Updates object is needed for each state of the folder, as the folder is examined when
    // the object is created.
    EXPECT_EQ(u->installieren(),
              "Der Ordner " + ordner.string() +
                  " enthält auch andere Programme; VOK Remote ersetzt ihn nicht. Bitte das Update "
                  "von Hand installieren.");
  }
  std::filesystem::remove(ordner / "bin" / "anderes-programm");
  std::filesystem::create_directories(ordner / "include");
  // An include folder is enough to make the folder count as shared; once it is removed, the folder
  // is the program's own again. This makes sure that the last refusal below comes from the missing
  // key.
  EXPECT_FALSE(Programmordner::zu(ordner / "bin" / "vok-remote").eigen);
  std::filesystem::remove(ordner / "include");
  EXPECT_TRUE(Programmordner::zu(ordner / "bin" / "vok-remote").eigen);
  konfig.schluessel.clear();
  auto u = erstellen();
  EXPECT_EQ(u->installieren(), "Updates sind in diesem Build nicht eingerichtet.");
  EXPECT_TRUE(unberuehrt());
  // The single request belongs to pruefen() above. The three refused installations did not ask the
  // server for anything, although an update was on offer.
  EXPECT_EQ(server.anfragen().size(), 1u);
}

namespace {

// Records the timers it is asked for; runs nothing.
class Zeitgeberliste : public Hauptschleife {
 public:
  // Runs the task at once on the calling thread, so the test needs no loop thread.
  void posten(Aufgabe a) override { a(); }
  void nach(Dauer, Aufgabe) override {}
  int wiederholen(Dauer takt, Aufgabe) override {
    takte.push_back(takt);
    // Numbers start at 1: the first timer gets 1, the second 2, which is what the check on stopped
    // timers relies on.
    return static_cast<int>(takte.size());
  }
  void anhalten(int nummer) override { angehalten.push_back(nummer); }
  // The test's own thread plays the loop's thread.
  bool aufSchleife() const override { return true; }
  void laufen() override {}
  void beenden() override {}
  std::vector<Dauer> takte;
  std::vector<int> angehalten;
};

}  // namespace

TEST(UpdatesTakt, MinutenAusDerEinstellungBegrenzt) {
  TempOrdner t;
  struct Fall {
    std::optional<Wert> wert;
    std::optional<std::chrono::minutes> takt;
  };
  // A missing or non-numeric setting gives the default of 60 minutes, zero and negative values
  // give no timer, and a huge value is cut to the maximum. 2^62 minutes would not fit into 64 bits
  // as milliseconds, so the cut has to come before the conversion.
  const std::vector<Fall> faelle{
      {std::nullopt, std::chrono::minutes(60)},
      {Wert(15), std::chrono::minutes(15)},
      {Wert(0), std::nullopt},
      {Wert(-5), std::nullopt},
      {Wert("zehn"), std::chrono::minutes(60)},
      {Wert(std::int64_t{1} << 62), std::chrono::minutes(Updates::maxTaktMinuten)},
  };
  for (const auto& f : faelle) {
    Zeitgeberliste schleife;
    auto speicher = Einstellungen::oeffnen(t.pfad(), "takt");
    // The rows share one store on disk, so the previous row's value has to go first.
    speicher->entfernen("updateTakt");
    if (f.wert) speicher->setzen("updateTakt", *f.wert);
    auto u = Updates::erstellen({schleife, speicher, {}, {}, {}, {}, {}});
    u->taktSetzen();
    u->taktSetzen();  // a second call replaces the first timer
    if (f.takt) {
      // Two calls start two timers. The first, number 1, must have been stopped, or both would
      // keep firing.
      ASSERT_EQ(schleife.takte.size(), 2u);
      EXPECT_EQ(schleife.takte[1], std::chrono::duration_cast<Hauptschleife::Dauer>(*f.takt));
      EXPECT_EQ(schleife.angehalten, std::vector<int>{1});
    } else {
      EXPECT_TRUE(schleife.takte.empty());
    }
  }
  // 2147483647 is the largest signed 32-bit value, so the longest interval still fits into one as
  // milliseconds; that allows at most 35791 minutes.
  EXPECT_LE(std::chrono::milliseconds(std::chrono::minutes(Updates::maxTaktMinuten)).count(), 2147483647);
}

TEST_F(UpdatesTest, StartUndManuellePruefungAufEigenenFaeden) {
  // Stored before Updates is created, like a choice left over from an earlier run.
  speicher->setzen("updateAus", "0.2.0");
  versionAntwort(angebot("0.2.0", "zip"));
  auto u = erstellen();
  // Put off in an earlier run: known, not shown.
  aufSchleife([&] {
    u->starten();
    return 0;
  });
  // The check runs on a thread of its own and has no result to wait for, so the state is polled,
  // for at most 500 times 10 ms plus the calls themselves.
  for (int i = 0; i < 500 && aufSchleife([&] { return u->server(); }).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(aufSchleife([&] { return u->server(); }), "0.2.0");
  EXPECT_FALSE(aufSchleife([&] { return u->anzeigen(); }));
  // A manual check shows it again; the setting stays for the next start.
  aufSchleife([&] {
    // True marks the check as requested by the user, which lifts the hiding for this run.
    u->pruefenStarten(true);
    return 0;
  });
  for (int i = 0; i < 500 && !aufSchleife([&] { return u->anzeigen(); }); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(aufSchleife([&] { return u->anzeigen(); }));
  EXPECT_EQ(speicher->text("updateAus"), "0.2.0");

  // The install button: the result comes back on the main loop.
  server.regel("/d/u.zip", ErsatzWebserver::Antwort().mitStatus(404));
  // Holds the text together with whether the callback ran on the loop's thread. The callback
  // refers to this local variable, so the test has to wait for the result before it ends.
  std::promise<std::pair<std::optional<std::string>, bool>> ergebnis;
  aufSchleife([&] {
    u->installierenStarten([&](std::optional<std::string> text) {
      ergebnis.set_value({text, schleife.aufSchleife()});
    });
    return 0;
  });
  auto f = ergebnis.get_future();
  // A failed assertion here keeps f.get() below from blocking without end.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto [text, aufDerSchleife] = f.get();
  EXPECT_EQ(text, "Der Server hat die Datei nicht geliefert.");
  EXPECT_TRUE(aufDerSchleife);
}

TEST_F(UpdatesTest, EndeBrichtLaufendePruefungAb) {
  // A server that takes a minute to answer does not hold up the end.
  server.regel("/wp-json/vok/v1/version",
               ErsatzWebserver::Antwort().mit("{}").langsam(std::chrono::milliseconds(60000), 1));
  auto u = erstellen();
  aufSchleife([&] {
    u->pruefenStarten();
    return 0;
  });
  // Waits until the request has reached the server; otherwise the object could be released before
  // the check is under way and nothing would be interrupted.
  for (int i = 0; i < 500 && server.anfragen().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server.anfragen().empty());
  const auto anfang = std::chrono::steady_clock::now();
  // Both pointers have to go, this one and the fixture's. With one left the object would live on
  // until TearDown and the measured time would say nothing. The limit of 5 s is far below the
  // server's 60 s, so passing means that the request was broken off.
  u.reset();
  updates.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - anfang, std::chrono::seconds(5));
}

TEST_F(UpdatesTest, KopieNebenDemProgrammScheitertProgrammBleibt) {
  // A name the file system refuses for the staging copy (".<name>.neu" is
  // longer than 255 bytes) stands in for a folder without write access.
  const auto lang = t.pfad() / "programme" / std::string(251, 'p');
  // The name of 251 bytes is itself allowed. The staging copy adds a dot in front and ".neu"
  // behind, which makes 256, one more than the file system takes.
  std::filesystem::rename(ordner, lang);
  // erstellen and unberuehrt work with ordner, so it has to follow the renamed folder.
  ordner = lang;
  const auto zip = zipBytes(programm("0.2.0"));
  anbieten("0.2.0", zip);
  auto u = erstellen();
  // The download and its checks succeed here; what fails is creating the copy beside the program,
  // and that is before the old folder is touched.
  EXPECT_EQ(u->installieren(),
            "Keine Schreibrechte im Programmordner. Bitte das Update von localhost von Hand installieren.");
  EXPECT_TRUE(unberuehrt());
}
