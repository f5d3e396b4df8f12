// The host as a real process on a real X server, a helper on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

#include "Prozess.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "plattform/linux/ablage/X11Zwischenablage.h"

using namespace vok;
using namespace std::chrono_literals;

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

namespace {

std::string befehl(const std::string& b) {
  std::string aus;
  if (FILE* p = ::popen(b.c_str(), "r")) {
    char puffer[512];
    while (std::fgets(puffer, sizeof puffer, p) != nullptr) aus += puffer;
    ::pclose(p);
  }
  return aus;
}

class EndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new Xvfb(std::string("1280x800x24")); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(std::string(x->name()).empty());
    char muster[] = "/tmp/vok-e2e-XXXXXX";
    ordner = ::mkdtemp(muster);
    tcp = freierPort(SOCK_STREAM);
    udp = freierPort(SOCK_DGRAM);
    auto umgebung = gastgeberUmgebung(*x, ordner, tcp);
    umgebung["VOK_SUCHE_PORT"] = std::to_string(udp);  // the discovery tests ask there
    host = std::make_unique<Gastgeber>(VOK_REMOTE, umgebung);
    ASSERT_EQ(host->id.size(), 9u);
    ASSERT_EQ(host->passwort.size(), 6u);
  }

  void TearDown() override {
    EXPECT_EQ(host->beenden(), 0);
    std::filesystem::remove_all(ordner);
  }

  std::string log() { return dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log"); }

  bool imLog(const std::string& text, std::chrono::milliseconds zeit = 5s) {
    const auto ende = std::chrono::steady_clock::now() + zeit;
    while (std::chrono::steady_clock::now() < ende) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<HelferSitzung> verbinden() { return HelferSitzung::verbinden("127.0.0.1", tcp); }

  // Logs in and answers the consent question on the host's terminal.
  HelferAusgang anmelden(HelferSitzung& s, const std::string& antwort, const std::string& passwort = "") {
    HelferZugang z;
    z.name = "Hanna";
    z.rechner = "Laptop";
    z.passwort = passwort.empty() ? host->passwort : passwort;
    std::thread beantworter;
    if (!antwort.empty()) {
      const auto ab = host->anzahl();
      beantworter = std::thread([this, antwort, ab] {
        if (!host->warteAufZeile("^Anfrage: Hanna \\(Laptop\\) möchte sich verbinden", 20s, ab).empty())
          host->eingeben(antwort);
      });
    }
    auto a = s.anmelden(z);
    if (beantworter.joinable()) beantworter.join();
    return a;
  }

  static Xvfb* x;
  std::string ordner;
  std::uint16_t tcp = 0, udp = 0;
  std::unique_ptr<Gastgeber> host;
};

Xvfb* EndeZuEnde::x = nullptr;

}  // namespace

TEST_F(EndeZuEnde, ErlaubtSiehtSteuertUndTeiltDieZwischenablage) {
  auto s = verbinden();
  ASSERT_TRUE(s);
  auto a = anmelden(*s, "j");
  ASSERT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  EXPECT_EQ(a.antwort["ok"], true);
  EXPECT_EQ(a.antwort["breite"], 1280);
  EXPECT_EQ(a.antwort["hoehe"], 800);
  ASSERT_EQ(a.antwort["monitore"].size(), 1u);
  EXPECT_EQ(a.antwort["monitore"][0]["haupt"], true);
  EXPECT_TRUE(imLog("Anfrage von Hanna (Laptop) über Heimnetz\n"));
  EXPECT_TRUE(imLog("Verbunden mit Hanna (Laptop) über Heimnetz (LAN), 1 Bildschirm(e)"));

  HelferKlient k(s->verbindung());
  k.einstellungen({{"zwischenablage", true}, {"fps", 20}});
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 3; }, 10s));
  auto bild = k.letztesBild();
  ASSERT_TRUE(bild);
  EXPECT_EQ(bild->art, Art::jpeg);
  EXPECT_EQ(bild->breite, 1280);
  EXPECT_EQ(bild->hoehe, 800);

  // Pointer to the middle of the screen, as the X server sees it.
  k.maus(32768, 32768, 0);
  bool angekommen = false;
  for (int i = 0; i < 50 && !angekommen; ++i) {
    std::this_thread::sleep_for(50ms);
    angekommen = befehl("DISPLAY=" + std::string(x->name()) + " xdotool getmouselocation --shell")
                     .find("X=640\nY=400") != std::string::npos;
  }
  EXPECT_TRUE(angekommen);

  // The picture decodes, at the announced size.
  {
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> pixel(1280 * 800 * 3);
    EXPECT_EQ(
        tjDecompress2(tj, bild->inhalt.data(), bild->inhalt.size(), pixel.data(), 1280, 0, 800, TJPF_RGB, 0),
        0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
  }

  // Clipboard from the helper reaches the desktop and is not sent back.
  k.ablage("vom Helfer ✓");
  auto desktop = x11Zwischenablage(std::string(x->name()).c_str());
  bool gesetzt = false;
  for (int i = 0; i < 40 && !gesetzt; ++i) {
    std::this_thread::sleep_for(50ms);
    gesetzt = desktop->lesen(1000, 500ms) == "vom Helfer ✓";
  }
  EXPECT_TRUE(gesetzt);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(k.ablagen().empty());
  // A copy on the desktop reaches the helper.
  desktop->setzen("vom Desktop");
  EXPECT_TRUE(k.warten(
      [](const HelferKlient& h) { return h.ablagen() == std::vector<std::string>{"vom Desktop"}; }, 5s));

  k.ping();
  EXPECT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().pongs == 1; }, 5s));

  k.ende();
  EXPECT_TRUE(imLog("Getrennt von Hanna (Laptop)"));
  EXPECT_FALSE(host->warteAufZeile("^Getrennt$", 5s).empty());
  EXPECT_FALSE(host->warteAufZeile("^Verbunden: Hanna \\(Laptop\\)$", 0s).empty());
}

TEST_F(EndeZuEnde, AbgelehntUndZweiterHelferBelegt) {
  auto s = verbinden();
  auto a = anmelden(*s, "n");
  EXPECT_EQ(a.stand, HelferStand::abgelehnt);
  EXPECT_EQ(a.grund, "nein");
  EXPECT_TRUE(imLog("Anfrage abgelehnt"));

  auto erster = verbinden();
  ASSERT_EQ(anmelden(*erster, "ja").stand, HelferStand::angenommen);
  HelferKlient k(erster->verbindung());
  ASSERT_TRUE(k.warten([](const HelferKlient& h) { return h.zahlen().bilder >= 1; }, 10s));

  auto zweiter = verbinden();
  auto b = anmelden(*zweiter, "");
  EXPECT_EQ(b.stand, HelferStand::abgelehnt);
  EXPECT_EQ(b.grund, "belegt");
  // The running session goes on.
  const int vorher = k.zahlen().bilder;
  k.ping();
  EXPECT_TRUE(k.warten(
      [&](const HelferKlient& h) { return h.zahlen().pongs == 1 && h.zahlen().bilder > vorher; }, 5s));
  k.ende();
}

TEST_F(EndeZuEnde, FalschesPasswortUndSperre) {
  for (int i = 0; i < 5; ++i) {
    auto s = verbinden();
    auto a = anmelden(*s, "", "falsch");
    EXPECT_EQ(a.grund, "passwort") << i;
  }
  auto s = verbinden();
  auto a = anmelden(*s, "");
  EXPECT_EQ(a.grund, "gesperrt");
}

TEST_F(EndeZuEnde, PingsHaltenDieSitzungStilleBeendetSie) {
  auto s = verbinden();
  ASSERT_EQ(anmelden(*s, "y").stand, HelferStand::angenommen);
  HelferKlient k(s->verbindung(), false);
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(k.ping());
  }
  EXPECT_TRUE(k.offen());
  EXPECT_FALSE(imLog("Getrennt von", 0ms));
  // Now silent: the host ends the session after 15 s.
  EXPECT_TRUE(k.warten([](const HelferKlient& h) { return !h.offen(); }, 20s));
  EXPECT_TRUE(imLog("Getrennt von Hanna (Laptop)"));
}

TEST_F(EndeZuEnde, UnbeantworteteAnfrageWirdNachEinerMinuteAbgelehnt) {
  auto s = verbinden();
  auto a = anmelden(*s, "");
  EXPECT_EQ(a.stand, HelferStand::abgelehnt);
  EXPECT_EQ(a.grund, "nein");
  EXPECT_TRUE(imLog("Anfrage abgelehnt"));
}

TEST_F(EndeZuEnde, VokHelferFindetDenGastgeberUndSiehtBilder) {
  const std::string bilder = ordner + "/bilder";
  std::thread ja([this] {
    if (!host->warteAufZeile("^Anfrage: ", 20s).empty()) host->eingeben("j");
  });
  const auto aus = befehl(std::string(VOK_HELFER) + " --passwort " + host->passwort + " --suche " + host->id +
                          " --suche-an 127.0.0.1 --suche-port " + std::to_string(udp) +
                          " --sitzung 3 --fps 15 --bilder-ordner " + bilder + "; echo ende=$?");
  ja.join();
  EXPECT_NE(aus.find("gefunden: "), std::string::npos) << aus;
  EXPECT_NE(aus.find(":" + std::to_string(tcp) + "\n"), std::string::npos) << aus;
  EXPECT_NE(aus.find("groesse 1280x800"), std::string::npos) << aus;
  EXPECT_NE(aus.find("ende=0"), std::string::npos) << aus;
  int jpegs = 0;
  for (const auto& e : std::filesystem::directory_iterator(bilder)) jpegs += e.path().extension() == ".jpg";
  EXPECT_GE(jpegs, 1);
  EXPECT_TRUE(imLog("Getrennt von Helfer"));
}

TEST_F(EndeZuEnde, VokHelferOhneSchluesseltauschUndMitH264) {
  // Content that changes, so the video stream has more than its first picture.
  std::atomic<bool> halt{false};
  std::thread zeiger([&] {
    for (int i = 0; !halt; ++i) {
      befehl("DISPLAY=" + std::string(x->name()) + " xdotool mousemove " +
             std::to_string(100 + (i * 37) % 1000) + " " + std::to_string(100 + (i * 23) % 600));
      std::this_thread::sleep_for(50ms);
    }
  });
  std::thread ja([this] {
    if (!host->warteAufZeile("^Anfrage: ", 20s).empty()) host->eingeben("yes");
  });
  const auto aus = befehl(std::string(VOK_HELFER) + " --ohne-schluessel --passwort " + host->passwort +
                          " 127.0.0.1:" + std::to_string(tcp) + " --sitzung 4 --fps 20 --h264; echo ende=$?");
  ja.join();
  halt = true;
  zeiger.join();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(aus, m, std::regex("h264 dekodiert (\\d+), fehler (\\d+), 1280x800"))) << aus;
  EXPECT_GE(std::stoi(m[1]), 5);
  EXPECT_EQ(m[2], "0");
  EXPECT_NE(aus.find("ende=0"), std::string::npos) << aus;
  EXPECT_TRUE(imLog("Video: H.264 Software, 4 Mbit/s"));
}

// The host takes its signals without blocking them, so the helper processes
// that libraries start for it (a session bus, a keyring daemon) can be
// stopped with SIGTERM and do not outlive it. Only the program's own threads
// count: GLib's worker "gmain" blocks every signal by design and starts nothing.
TEST_F(EndeZuEnde, KeinFadenBlockiertSigintOderSigterm) {
  constexpr auto intTerm = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
  // INT and TERM as the thread blocks them; none when it has ended.
  const auto blockiert = [&](const std::filesystem::path& t) -> std::optional<unsigned long long> {
    const auto status = dateiLesen(t.string() + "/status");
    const auto stelle = status.find("SigBlk:\t");
    if (stelle == std::string::npos) return std::nullopt;
    return std::stoull(status.substr(stelle + 8, 16), nullptr, 16) & intTerm;
  };
  int eigene = 0;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(host->pid()) + "/task")) {
    // A thread in its first moments still has every signal blocked (the C
    // library's thread start) and the program's name: look again a little
    // later, so only a lasting block counts.
    auto maske = blockiert(t.path());
    for (int i = 0; i < 20 && maske.value_or(0) != 0; ++i) {
      std::this_thread::sleep_for(50ms);
      maske = blockiert(t.path());
    }
    const auto name = dateiLesen(t.path().string() + "/comm");
    // A thread that ended meanwhile has nothing to say.
    if (name.rfind("vok", 0) != 0 || !maske) continue;
    EXPECT_EQ(*maske, 0U) << name;
    ++eigene;
  }
  EXPECT_GT(eigene, 3);
}

TEST_F(EndeZuEnde, StilleVerbindungenHaltenEchteHelferNichtAuf) {
  std::vector<int> stille;
  for (int i = 0; i < 300; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // From another address than the helper's (all of 127/8 is local).
    sockaddr_in von{};
    von.sin_family = AF_INET;
    von.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&von), sizeof von), 0) << i;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(tcp);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    stille.push_back(s);
  }
  const auto start = std::chrono::steady_clock::now();
  auto s = verbinden();
  ASSERT_TRUE(s);
  auto a = anmelden(*s, "j");
  EXPECT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  s->beenden();
  // A connection that never sends anything is dropped: beyond the ten an
  // address may hold at once, before its hello; the ten when the 30-second
  // handshake deadline passes.
  int geschlossen = 0;
  for (int fd : stille) {
    const auto rest = start + 40s - std::chrono::steady_clock::now();
    timeval frist{std::max<long>(std::chrono::duration_cast<std::chrono::seconds>(rest).count(), 1), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist);
    char puffer[256];
    ssize_t n = 0;
    while ((n = ::read(fd, puffer, sizeof puffer)) > 0) {
    }
    geschlossen += n == 0 ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(geschlossen, 300);
}
