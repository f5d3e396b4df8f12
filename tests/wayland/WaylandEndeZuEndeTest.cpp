// The host as a real process on a headless GNOME compositor (mit-mutter.sh)
// with the Wayland backend, a helper on loopback: the helper's pictures show
// the test window's pattern, and its pointer, button and key reach the window.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Kindprozess.h"
#include "Prozess.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"

using namespace vok;
using namespace std::chrono_literals;

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

namespace {

constexpr int breite = 1280, hoehe = 720;

// Each test gets a running test window, a temporary folder, two free ports and a host process of
// its own. The window comes up first and the host last, so the pattern is already on the display
// when the host starts.
class WaylandEndeZuEnde : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT that fails here leaves SetUp early with host still null, which is why TearDown
    // tests it. The ready line also fixes the window size that the pointer and pixel checks below
    // calculate with.
    fenster = std::make_unique<test::Kindprozess>(std::vector<std::string>{VOK_TESTFENSTER});
    ASSERT_FALSE(fenster->warteAufZeile("^bereit 1280 720$", 20s).empty());
    char muster[] = "/tmp/vok-e2e-wl-XXXXXX";
    ordner = ::mkdtemp(muster);
    tcp = freierPort(SOCK_STREAM);
    udp = freierPort(SOCK_DGRAM);
    // Private XDG folders keep the user's own settings out and put the session log under ordner,
    // where log() reads it. The tests match German output, so LANG is set and LANGUAGE and LC_ALL,
    // which would override it, are emptied.
    host = std::make_unique<Gastgeber>(VOK_REMOTE, std::map<std::string, std::string>{
                                                       {"VOK_BACKEND", "wayland"},
                                                       {"XDG_CONFIG_HOME", ordner + "/cfg"},
                                                       {"XDG_DATA_HOME", ordner + "/data"},
                                                       {"LANG", "de_DE.UTF-8"},
                                                       {"LANGUAGE", ""},
                                                       {"LC_ALL", ""},
                                                       {"VOK_HEIMNETZ_PORT", std::to_string(tcp)},
                                                       {"VOK_SUCHE_PORT", std::to_string(udp)},
                                                   });
    ASSERT_EQ(host->id.size(), 9u);
  }

  void TearDown() override {
    // The host has to end, with exit code 0, before its folder is removed, since its log and
    // settings lie there.
    if (host) {
      EXPECT_EQ(host->beenden(), 0);
    }
    std::filesystem::remove_all(ordner);
  }

  std::string log() { return dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log"); }

  std::unique_ptr<test::Kindprozess> fenster;
  std::string ordner;
  std::uint16_t tcp = 0, udp = 0;
  std::unique_ptr<Gastgeber> host;
};

}  // namespace

TEST_F(WaylandEndeZuEnde, HelferSiehtDasMusterUndSteuertDasFenster) {
  auto s = HelferSitzung::verbinden("127.0.0.1", tcp);
  ASSERT_TRUE(s);
  // The host asks its user while anmelden waits, so the "j" has to come from a second thread. If
  // the question does not appear within 20 s nothing is typed, but the thread still ends and can
  // be joined.
  std::thread ja([this] {
    if (!host->warteAufZeile("^Anfrage: Hanna \\(Laptop\\) möchte sich verbinden", 20s).empty())
      host->eingeben("j");
  });
  HelferZugang z;
  z.name = "Hanna";
  z.rechner = "Laptop";
  z.passwort = host->passwort;
  auto a = s->anmelden(z);
  // Joining comes before the ASSERT: a failing ASSERT returns from the test, and destroying a
  // joinable std::thread ends the process.
  ja.join();
  ASSERT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  EXPECT_EQ(a.antwort["breite"], breite);
  EXPECT_EQ(a.antwort["hoehe"], hoehe);
  ASSERT_EQ(a.antwort["monitore"].size(), 1u);

  HelferKlient k(s->verbindung());
  k.einstellungen({{"fps", 20}});
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 2; }, 15s)) << log();
  auto bild = k.letztesBild();
  ASSERT_TRUE(bild);
  ASSERT_EQ(bild->art, Art::jpeg);
  EXPECT_EQ(bild->breite, breite);
  EXPECT_EQ(bild->hoehe, hoehe);
  {
    tjhandle tj = tjInitDecompress();
    // Three bytes per pixel make 1280 * 720 * 3 = 2764800 bytes. The pitch of 0 passed below means
    // rows without padding, which the index calculation relies on.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(breite) * hoehe * 3);
    ASSERT_EQ(
        tjDecompress2(tj, bild->inhalt.data(), bild->inhalt.size(), px.data(), breite, 0, hoehe, TJPF_RGB, 0),
        0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    // One point 100 pixels in from each corner, and the centre, with the colour expected there.
    const struct {
      int x, y, r, g, b;
    } punkte[] = {{100, 100, 0xE0, 0, 0},
                  {breite - 100, 100, 0, 0xC0, 0},
                  {100, hoehe - 100, 0, 0, 0xE0},
                  {breite - 100, hoehe - 100, 0x80, 0x80, 0x80},
                  {breite / 2, hoehe / 2, 0xFF, 0xFF, 0xFF}};
    for (const auto& p : punkte) {
      // For the point 1180,100 this is (100 * 1280 + 1180) * 3 = 387540, the offset of its red
      // byte.
      const std::uint8_t* q = px.data() + (static_cast<std::size_t>(p.y) * breite + p.x) * 3;
      // JPEG is lossy, so each channel may be off by 24: a red of 0xE0 (224) passes from 200 to
      // 248.
      EXPECT_NEAR(q[0], p.r, 24) << p.x << "," << p.y;
      EXPECT_NEAR(q[1], p.g, 24) << p.x << "," << p.y;
      EXPECT_NEAR(q[2], p.b, 24) << p.x << "," << p.y;
    }
  }

  // The headless compositor makes its virtual devices on their first events
  // (see Testfenster.cpp): a move and an Escape until the window has both
  // (a modifier alone is not injected).
  auto sitzUndFokus = [&] {
    const auto zeilen = fenster->zeilen();
    // Walks back to the latest "sitz" line; i ends one past it, or at 0 if there is none. The
    // focus must be reported after that line: "sitz 1", "fokus", "sitz 3" gives i = 3 and is not
    // enough yet.
    std::size_t i = zeilen.size();
    while (i > 0 && zeilen[i - 1].rfind("sitz ", 0) != 0) --i;
    return i > 0 && zeilen[i - 1] == "sitz 3" &&
           std::find(zeilen.begin() + static_cast<std::ptrdiff_t>(i), zeilen.end(), "fokus") != zeilen.end();
  };
  // At most 50 rounds of 200 ms, about 10 s, and no input at all once the condition holds.
  for (int i = 0; i < 50 && !sitzUndFokus(); ++i) {
    k.maus(1000, 1000, 0);
    k.taste(0x1B, true);
    k.taste(0x1B, false);
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(sitzUndFokus());

  // The middle of the display, a left click and the key A (virtual key 0x41).
  auto ab = fenster->anzahl();
  // Positions are fractions of the display, not pixels: 32768 is half of 65536, so 1280 x 720
  // gives 640,360.
  k.maus(32768, 32768, 0);
  EXPECT_FALSE(fenster->warteAufZeile("^zeiger 640 360$", 5s, ab).empty());
  // The line count is taken before the input, so that older window output is not mistaken for its
  // effect.
  ab = fenster->anzahl();
  // The last argument is 1 for pressing and 2 for releasing the left button; the 0 above only
  // moves. The window reports Linux input codes, where 272 is BTN_LEFT.
  k.maus(32768, 32768, 1);
  k.maus(32768, 32768, 2);
  EXPECT_FALSE(fenster->warteAufZeile("^knopf 272 1$", 5s, ab).empty());
  EXPECT_FALSE(fenster->warteAufZeile("^knopf 272 0$", 5s, ab).empty());
  ab = fenster->anzahl();
  k.taste(0x41, true);
  k.taste(0x41, false);
  // The virtual key 0x41 has to arrive as the Linux key code 30, KEY_A.
  EXPECT_FALSE(fenster->warteAufZeile("^taste 30 1$", 5s, ab).empty());
  EXPECT_FALSE(fenster->warteAufZeile("^taste 30 0$", 5s, ab).empty());

  k.ende();
  EXPECT_FALSE(host->warteAufZeile("^Getrennt$", 5s).empty());
  EXPECT_NE(log().find("Verbunden mit Hanna (Laptop) über Heimnetz (LAN), 1 Bildschirm(e)"),
            std::string::npos)
      << log();
}
