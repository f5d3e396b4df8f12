// Host, stand-in relay and helper as real processes: the host registers at
// the relay over TLS (test CA), a helper reaches it by its ID through the
// relay, and the relay misbehaves on command.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "Kindprozess.h"
#include "Prozess.h"
#include "TestCa.h"

using namespace std::chrono_literals;
using vok::test::Kindprozess;

#ifndef VOK_REMOTE
#error "VOK_REMOTE, VOK_HELFER and VOK_RELAIS name the programs"
#endif

namespace {

// Each test starts the relay first, because hostStarten() and helfer() need its port, then the
// host, then helpers as required. The tests observe the processes through their output lines, exit
// codes and the host's log. The X display is shared by the suite, while folder, relay and host
// belong to one test.
class RelaisEndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new Xvfb(std::string("1280x800x24")); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x->ok());
    ASSERT_FALSE(ca().ordner.empty());
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char muster[] = "/tmp/vok-relais-e2e-XXXXXX";
    ordner = ::mkdtemp(muster);
  }

  void TearDown() override {
    // A test may have no host, either because it needs none or because it failed before starting
    // one. The host ends while the relay still runs, and it has to end cleanly.
    if (host) {
      EXPECT_EQ(host->beenden(), 0);
    }
    host.reset();
    relais.reset();
    // Only after both processes are gone, as the host keeps its log and settings in this folder.
    std::filesystem::remove_all(ordner);
  }

  static const vok::test::TestCa& ca() { return vok::test::TestCa::gemeinsam(); }

  // The relay on `port` (0: a free one); true once it listens.
  bool relaisStarten(std::uint16_t port = 0, std::vector<std::string> mehr = {}) {
    std::vector<std::string> befehl = {VOK_RELAIS,
                                       "--zertifikat",
                                       ca().zertifikat().string(),
                                       "--schluessel",
                                       ca().schluessel().string(),
                                       "--port",
                                       std::to_string(port)};
    befehl.insert(befehl.end(), mehr.begin(), mehr.end());
    relais = std::make_unique<Kindprozess>(befehl);
    // The relay prints the port it really got, which matters when 0 was asked for. An empty match
    // means it did not get ready in time.
    const auto m = relais->warteAufZeile("^bereit (\\d+)$", 10s);
    if (m.empty()) return false;
    relaisPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    return true;
  }

  void hostStarten() {
    auto umgebung = gastgeberUmgebung(*x, ordner, freierPort(SOCK_STREAM));
    umgebung["VOK_SERVER"] = "localhost:" + std::to_string(relaisPort);
    // OpenSSL takes its default CA file from this variable, so the host accepts the relay's test
    // certificate without any change to the system.
    umgebung["SSL_CERT_FILE"] = ca().ca().string();
    host = std::make_unique<Gastgeber>(VOK_REMOTE, umgebung);
    ASSERT_EQ(host->id.size(), 9u);
  }

  // `ab` is the output line to start from. Take it from host->anzahl() before causing the change;
  // otherwise an older line with the same text satisfies the wait at once.
  bool imInternet(std::size_t ab = 0, std::chrono::milliseconds zeit = 20s) {
    return !host->warteAufZeile("^Übers Internet erreichbar$", zeit, ab).empty();
  }
  bool nurHeimnetz(std::size_t ab = 0, std::chrono::milliseconds zeit = 20s) {
    return !host->warteAufZeile("^Nur im Heimnetz$", zeit, ab).empty();
  }

  // vok-helfer through the relay, with these options after the login's.
  std::unique_ptr<Kindprozess> helfer(const std::vector<std::string>& mehr,
                                      const std::string& passwort = "") {
    // An empty `passwort` stands for the host's real one, so a login with an empty password cannot
    // be made through this function.
    std::vector<std::string> befehl = {VOK_HELFER,
                                       "--relais",
                                       "localhost:" + std::to_string(relaisPort),
                                       "--id",
                                       host->id,
                                       "--passwort",
                                       passwort.empty() ? host->passwort : passwort,
                                       "--name",
                                       "Hanna",
                                       "--rechner",
                                       "Laptop"};
    befehl.insert(befehl.end(), mehr.begin(), mehr.end());
    return std::make_unique<Kindprozess>(
        befehl, std::map<std::string, std::string>{{"SSL_CERT_FILE", ca().ca().string()}});
  }

  // Answers the host's consent question for Hanna.
  bool zustimmen(std::size_t ab = 0) {
    // The host asks before it admits anyone. Without the question nothing is typed, so a stray
    // answer cannot land in a later prompt.
    if (host->warteAufZeile("^Anfrage: Hanna \\(Laptop\\) möchte sich verbinden", 20s, ab).empty())
      return false;
    host->eingeben("j");
    return true;
  }

  // A login with a wrong password: the host's refusal proves the way through the relay works.
  bool erreichbar() {
    auto h = helfer({}, "falsch1");
    // Exit code 1 together with the word means that the host itself refused. A helper that does
    // not get through to a host ends with 3, so the two cannot be confused.
    return h->warten(30s) == 1 && !h->warteAufZeile("^passwort$", 1s).empty();
  }

  std::string log() { return dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log"); }

  static Xvfb* x;
  std::string ordner;
  std::unique_ptr<Kindprozess> relais;
  std::uint16_t relaisPort = 0;
  std::unique_ptr<Gastgeber> host;
};

Xvfb* RelaisEndeZuEnde::x = nullptr;

TEST_F(RelaisEndeZuEnde, SitzungMitSchluesseltauschUndZustimmungDurchDasRelais) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  EXPECT_FALSE(relais->warteAufZeile("^angemeldet " + host->id + "$", 5s).empty());

  const std::string bilder = ordner + "/bilder";
  auto h = helfer({"--sitzung", "3", "--fps", "10", "--bilder-ordner", bilder, "--maus", "32768,32768"});
  ASSERT_TRUE(zustimmen());
  EXPECT_EQ(h->warten(60s), 0);
  const auto annahme = h->warteAufZeile("^\\{.*\"ok\":true.*\\}$", 1s);
  ASSERT_FALSE(annahme.empty());
  EXPECT_NE(annahme[0].find("\"breite\":1280"), std::string::npos);
  const auto bilderZeile = h->warteAufZeile("^bilder (\\d+)", 1s);
  ASSERT_FALSE(bilderZeile.empty());
  EXPECT_GE(std::stoi(bilderZeile[1]), 1);
  EXPECT_FALSE(h->warteAufZeile("^groesse 1280x800$", 1s).empty());
  EXPECT_FALSE(h->warteAufZeile("^ende: vom Helfer$", 1s).empty());
  EXPECT_TRUE(std::filesystem::exists(bilder + "/bild-00000.jpg"));
  // The relay carried the session on a connection of its own.
  EXPECT_FALSE(relais->warteAufZeile("^verbunden s1$", 1s).empty());
  const auto l = log();
  EXPECT_NE(l.find("VOK-Server: angemeldet"), std::string::npos);
  EXPECT_NE(l.find("Anfrage von Hanna (Laptop) über VOK-Server\n"), std::string::npos);
  EXPECT_NE(l.find("Verbunden mit Hanna (Laptop) über VOK-Server (Internet)"), std::string::npos);
}

TEST_F(RelaisEndeZuEnde, OhneSchluesseltauschWirdGetrenntOhneAblehnung) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  const auto ab = host->anzahl();
  auto h = helfer({"--ohne-schluessel"});
  // 3 is the code for a lost or failed connection, 1 would be a refusal by the host. The helper
  // must not be able to tell why it was cut off.
  EXPECT_EQ(h->warten(40s), 3);
  // No refusal word reached the helper, no question the host.
  EXPECT_EQ(h->anzahl(), 0u);
  EXPECT_TRUE(host->warteAufZeile("^Anfrage", 1s, ab).empty());
  EXPECT_EQ(log().find("Anfrage von"), std::string::npos);
}

TEST_F(RelaisEndeZuEnde, BelegteIdFuehrtZurNaechstenId) {
  // The relay treats the first ID it sees as held by another device, which is the one the host
  // starts with.
  ASSERT_TRUE(relaisStarten(0, {"--belegt", "1"}));
  hostStarten();
  const std::string erste = host->id;
  // The search skips the host's first two lines. The ID is printed in three groups of three
  // digits, joined again below to match the relay's lines.
  const auto neu = host->warteAufZeile("^VOK-ID (\\d{3}) (\\d{3}) (\\d{3})$", 20s, 2);
  ASSERT_FALSE(neu.empty());
  const std::string zweite = neu[1] + neu[2] + neu[3];
  EXPECT_NE(zweite, erste);
  ASSERT_TRUE(imInternet());
  EXPECT_FALSE(relais->warteAufZeile("^abgelehnt " + erste + " id$", 1s).empty());
  EXPECT_FALSE(relais->warteAufZeile("^angemeldet " + zweite + "$", 1s).empty());
  // Helpers find the host under its new ID.
  host->id = zweite;
  EXPECT_TRUE(erreichbar());
  EXPECT_NE(dateiLesen(ordner + "/cfg/vok-remote/de.vokwerk.remote.mac.client.plist").find("idVersuch"),
            std::string::npos);
}

TEST_F(RelaisEndeZuEnde, RelaisFaelltAusUndKommtWieder) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  // The host keeps the address it was started with, so the relay has to come back on the same
  // port.
  const auto port = relaisPort;
  auto ab = host->anzahl();
  relais->beenden(true);
  ASSERT_TRUE(nurHeimnetz(ab));
  // Down through at least one failed attempt (the first comes after 3 s).
  std::this_thread::sleep_for(5s);
  // Taken before the relay returns, so that only a new line counts. The relay is back about 5 s
  // after the loss and the next attempt is due at about 9 s, well within the 20 s allowed.
  ab = host->anzahl();
  ASSERT_TRUE(relaisStarten(port));
  // The next attempt comes 6 s after the failed one.
  ASSERT_TRUE(imInternet(ab, 20s));
  EXPECT_TRUE(erreichbar());
}

TEST_F(RelaisEndeZuEnde, SitzungUeberlebtDenVerlustDerAnmeldung) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  const std::string bilder = ordner + "/bilder";
  // The 12 s have to cover the loss, the pause of about 3 s before the new registration and the
  // check for new pictures.
  auto h = helfer({"--sitzung", "12", "--fps", "10", "--bilder-ordner", bilder});
  ASSERT_TRUE(zustimmen());
  ASSERT_FALSE(host->warteAufZeile("^Verbunden: Hanna \\(Laptop\\)$", 20s).empty());
  auto ab = host->anzahl();
  // Closes the registration connections only; the session runs over a connection of its own and
  // has to stay up.
  relais->eingeben("trennen");
  ASSERT_TRUE(nurHeimnetz(ab));
  ab = host->anzahl();
  ASSERT_TRUE(imInternet(ab));
  const auto zeilen = relais->zeilen();
  // Exactly two: the first registration and the one after the loss. More would mean that the host
  // kept dropping it.
  EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(),
                          [](const std::string& z) { return z.rfind("angemeldet ", 0) == 0; }),
            2);
  // The session still delivers pictures: a pointer move shows in a new one.
  const auto vorher =
      std::distance(std::filesystem::directory_iterator(bilder), std::filesystem::directory_iterator());
  x->ausfuehren({"xdotool", "mousemove", "100", "100"});
  bool neu = false;
  // Up to 100 rounds of 50 ms, so a new picture has 5 s to arrive.
  for (int i = 0; i < 100 && !neu; ++i) {
    std::this_thread::sleep_for(50ms);
    neu = std::distance(std::filesystem::directory_iterator(bilder), std::filesystem::directory_iterator()) >
          vorher;
  }
  EXPECT_TRUE(neu);
  EXPECT_EQ(h->warten(60s), 0);
  EXPECT_FALSE(h->warteAufZeile("^ende: vom Helfer$", 1s).empty());
  // The first and the last occurrence are the same place, so the separation is not logged twice.
  EXPECT_EQ(log().find("Getrennt von Hanna"), log().rfind("Getrennt von Hanna"));
}

TEST_F(RelaisEndeZuEnde, ZweiRufeHintereinanderEineSitzungDerAndereBelegt) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  // Runs for 6 s, long enough for the second helper to call while this session is open.
  auto a = helfer({"--sitzung", "6", "--fps", "5"});
  ASSERT_TRUE(zustimmen());
  ASSERT_FALSE(host->warteAufZeile("^Verbunden: Hanna \\(Laptop\\)$", 20s).empty());
  auto b = helfer({"--sitzung", "2"});
  // Turned away with a word of its own and without a question to the host; nobody answers one
  // here.
  EXPECT_EQ(b->warten(40s), 1);
  EXPECT_FALSE(b->warteAufZeile("^belegt$", 1s).empty());
  // The refused call must not disturb the running session, which ends normally.
  EXPECT_EQ(a->warten(60s), 0);
  // Two calls, two connections through the relay.
  EXPECT_FALSE(relais->warteAufZeile("^verbunden s1$", 1s).empty());
  EXPECT_FALSE(relais->warteAufZeile("^verbunden s2$", 1s).empty());
}

// Frames the host reads on its registration: ignored, or the end of it.
TEST_F(RelaisEndeZuEnde, RahmenOhneSitzungUnbekanntUndZuGross) {
  ASSERT_TRUE(relaisStarten());
  hostStarten();
  ASSERT_TRUE(imInternet());
  // Serves both halves of the test: first no loss may appear after this line, then the frame that
  // is too long must cause one.
  auto ab = host->anzahl();
  relais->eingeben(R"(senden {"t":"ruf"})");
  relais->eingeben(R"(senden {"t":"neuigkeit","x":[1,2,3]})");
  ASSERT_FALSE(relais->warteAufZeile("^gesendet 1$", 5s).empty());
  // Shows that the host read past both frames: a login can only get through while the registration
  // is still being served.
  EXPECT_TRUE(erreichbar());
  EXPECT_TRUE(host->warteAufZeile("^Nur im Heimnetz$", 1s, ab).empty());
  EXPECT_TRUE(relais->warteAufZeile("^abgemeldet", 1s).empty());
  // No accept connection was opened for the call without a session.
  EXPECT_EQ(relais->warteAufZeile("^annehmen $", 1s).size(), 0u);

  // One byte more than the 16384 that a frame may have, so the host gives up this registration and
  // makes a new one.
  relais->eingeben("gross 16385");
  ASSERT_TRUE(nurHeimnetz(ab));
  ab = host->anzahl();
  ASSERT_TRUE(imInternet(ab));
  EXPECT_TRUE(erreichbar());
}

TEST_F(RelaisEndeZuEnde, HelferAufrufeMitRelais) {
  ASSERT_TRUE(relaisStarten());
  const std::string relaisAdresse = "localhost:" + std::to_string(relaisPort);
  // Just found free and left unused, so a connection to it is refused.
  std::uint16_t frei = freierPort(SOCK_STREAM);
  struct Fall {
    std::vector<std::string> argumente;
    // 2 stands for arguments that do not fit together, 3 for a connection that did not come about.
    int code;
  };
  const std::vector<Fall> faelle = {
      {{"--relais", relaisAdresse, "--passwort", "x"}, 2},                              // --id missing
      {{"--id", "123456789", "--passwort", "x"}, 2},                                    // --relais missing
      {{"--relais", relaisAdresse, "--id", "1", "--passwort", "x", "127.0.0.1:1"}, 2},  // two ways
      {{"--relais", "localhost:" + std::to_string(frei), "--id", "1", "--passwort", "x"}, 3},  // unreachable
      {{"--relais", relaisAdresse, "--id", "123456789", "--passwort", "x"}, 3},                // no such host
  };
  for (const auto& f : faelle) {
    std::vector<std::string> befehl = {VOK_HELFER};
    befehl.insert(befehl.end(), f.argumente.begin(), f.argumente.end());
    Kindprozess h(befehl, {{"SSL_CERT_FILE", ca().ca().string()}});
    EXPECT_EQ(h.warten(30s), f.code) << f.argumente.front() << " " << f.argumente.at(1);
  }
  // Only the last case sends this ID to the relay, as the second names no relay at all. The line
  // proves that its code 3 came after the relay was reached and not from a failed TLS connection.
  EXPECT_FALSE(relais->warteAufZeile("^helfer 123456789$", 1s).empty());
}

}  // namespace
