// An identity token through the relay, with host, relay, helper and the
// stand-in cloud as real processes and the module key in a real keyring (run
// inside a session bus with an unlocked gnome-keyring, see CMakeLists.txt).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "ErsatzCloud.h"
#include "Kindprozess.h"
#include "Prozess.h"
#include "TestCa.h"

using namespace std::chrono_literals;
using vok::test::ErsatzCloud;
using vok::test::Kindprozess;

#ifndef VOK_REMOTE
#error "VOK_REMOTE, VOK_HELFER and VOK_RELAIS name the programs"
#endif

namespace {

// Links the host to the cloud, starts it, then lets two helpers log in with the same token. The
// first must get in without a question and the second must be refused, with one cloud check for
// both.
TEST(RelaisAusweis, EinAusweisLaesstEinmalEinUndWirdDasZweiteMalAbgewiesen) {
  const auto& ca = vok::test::TestCa::gemeinsam();
  ASSERT_FALSE(ca.ordner.empty());
  Xvfb x(std::string("800x600x24"));
  ASSERT_TRUE(x.ok());
  ErsatzCloud cloud;
  ASSERT_TRUE(cloud.laeuft());
  cloud.cloud({{"code", "KOPPLUNG-4711"},
               {"schluessel", "modul-schluessel-1"},
               {"kern", ErsatzCloud::Json::object()}});

  // Port 0 lets the system choose; the relay's ready line then tells the port that host and
  // helpers need.
  Kindprozess relais({VOK_RELAIS, "--zertifikat", ca.zertifikat().string(), "--schluessel",
                      ca.schluessel().string(), "--port", "0"});
  const auto bereit = relais.warteAufZeile("^bereit (\\d+)$", 10s);
  ASSERT_FALSE(bereit.empty());
  const std::string relaisAdresse = "localhost:" + bereit[1];

  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a literal.
  char muster[] = "/tmp/vok-ausweis-e2e-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  auto umgebung = gastgeberUmgebung(x, ordner, freierPort(SOCK_STREAM));
  umgebung["VOK_SERVER"] = relaisAdresse;
  // OpenSSL reads its trusted certificates from this file, which makes the relay's test
  // certificate acceptable.
  umgebung["SSL_CERT_FILE"] = ca.ca().string();
  {
    // Linking is a run of its own that takes the code from its input and ends. The host started
    // later uses the same environment and so finds what this run stored.
    Kindprozess verknuepfen({VOK_REMOTE, "--cloud-verknuepfen", cloud.adresse()}, umgebung);
    verknuepfen.eingeben("KOPPLUNG-4711");
    ASSERT_EQ(verknuepfen.warten(60s), 0);
  }

  {
    Gastgeber host(VOK_REMOTE, umgebung);
    ASSERT_EQ(host.id.size(), 9u);
    ASSERT_FALSE(host.warteAufZeile("^Übers Internet erreichbar$", 20s).empty());
    // Unix time in seconds, ten minutes ahead, so the token does not run out between the two
    // attempts and expiry cannot explain the second refusal.
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + 10min)
                         .count();
    // Set only now because the token names its module by the host's ID, which is known once the
    // host runs.
    cloud.cloud(
        {{"ausweise",
          {{"ausweis-1",
            {{"exp", exp}, {"modul", "vok-remote-" + host.id}, {"rolle", "verwalter"}, {"name", "Vera"}}}}}});
    const auto anmelden = [&] {
      return std::make_unique<Kindprozess>(
          std::vector<std::string>{VOK_HELFER, "--relais", relaisAdresse, "--id", host.id, "--ausweis",
                                   "ausweis-1", "--name", "Hanna", "--rechner", "Laptop", "--zeit", "30"},
          std::map<std::string, std::string>{{"SSL_CERT_FILE", ca.ca().string()}});
    };

    // Admitted without a question: a token stands for the fixed password.
    auto erster = anmelden();
    EXPECT_EQ(erster->warten(60s), 0);
    EXPECT_FALSE(erster->warteAufZeile("\"ok\":true", 1s).empty());
    // A wait of 0 s looks only at what the host has printed so far; the first helper has already
    // finished, so a question would be there.
    EXPECT_TRUE(host.warteAufZeile("^Anfrage", 0s).empty());

    // The same token again: refused by the host itself, the cloud is not asked.
    auto zweiter = anmelden();
    EXPECT_EQ(zweiter->warten(60s), 1);
    EXPECT_FALSE(zweiter->warteAufZeile("^ausweis$", 1s).empty());
    // Two logins but one request to the check path: the second never left the host.
    int pruefungen = 0;
    for (const auto& a : cloud.anfragen()) pruefungen += a.value("pfad", "") == "/api/kern/ausweis" ? 1 : 0;
    EXPECT_EQ(pruefungen, 1);

    const std::string log = dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log");
    EXPECT_NE(log.find("VOK Cloud: Ausweis von Vera angenommen"), std::string::npos) << log;
    EXPECT_EQ(host.beenden(), 0);
  }
  std::filesystem::remove_all(ordner);
}

}  // namespace
