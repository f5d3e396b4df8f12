// The restart in place: the host replaces itself by exec (same process,
// same arguments, same terminal) and comes back with the same ID, listening
// on the same port.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

#include "Prozess.h"
#include "helfer/HelferSitzung.h"

using namespace vok;
using namespace std::chrono_literals;

TEST(EndeZuEndeNeustart, ExecBehaeltIdUndHeimnetz) {
  Xvfb x(std::string("640x480x24"));
  ASSERT_TRUE(x.ok());
  char muster[] = "/tmp/vok-e2e-neustart-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const auto tcp = freierPort(SOCK_STREAM);
  Gastgeber host(VOK_REMOTE, gastgeberUmgebung(x, ordner, tcp));
  ASSERT_EQ(host.id.size(), 9u);
  const auto vorher = host.anzahl();
  host.eingeben("/neustart");
  // The program prints its ID again once the new image listens.
  const auto id = host.warteAufZeile("^VOK-ID (\\d{3}) (\\d{3}) (\\d{3})$", 20s, vorher);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id[1] + id[2] + id[3], host.id);
  const auto pw = host.warteAufZeile("^Passwort (\\S+)$", 20s, vorher);
  ASSERT_FALSE(pw.empty());

  // The new image serves: a helper with the password it printed gets the question.
  auto s = HelferSitzung::verbinden("127.0.0.1", tcp);
  ASSERT_TRUE(s);
  HelferZugang z;
  z.passwort = pw[1];
  z.zeit = 20s;
  const auto frage = host.anzahl();
  std::thread ja([&] {
    if (!host.warteAufZeile("Anfrage", 15s, frage).empty()) host.eingeben("j");
  });
  const auto a = s->anmelden(z);
  ja.join();
  EXPECT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  s->beenden();
  EXPECT_EQ(host.beenden(), 0);

  const auto log = dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log");
  EXPECT_NE(log.find("VOK Remote macOS Client startet neu"), std::string::npos);
  std::filesystem::remove_all(ordner);
}
