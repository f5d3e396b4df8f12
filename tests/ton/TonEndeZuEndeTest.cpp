// Speech both ways with the host and vok-helfer as real processes, the host
// on a private Xvfb and a private pulseaudio (its null sink "ausgang" as the
// speakers, a 1 kHz sine source "mikro" as the microphone), or without any
// sound server at all.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <regex>
#include <thread>

#include "Goertzel.h"
#include "Kindprozess.h"
#include "Prozess.h"
#include "Tonserver.h"
#include "basis/Daten.h"
#include "helfer/Wav.h"

using namespace std::chrono_literals;
using vok::test::Kindprozess;

#ifndef VOK_REMOTE
#error "VOK_REMOTE and VOK_HELFER name the programs"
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

// A sine of `frequenz` Hz at half scale, `sekunden` long, after `stille`
// seconds of silence, as a 16 kHz mono WAV file.
void sinusDatei(const std::string& pfad, double frequenz, double sekunden, double stille = 0) {
  auto z = vok::WavZiel::oeffnen(pfad);
  ASSERT_TRUE(z);
  vok::Daten d(static_cast<std::size_t>(stille * vok::wavRate) * 2, 0);
  const auto n = static_cast<std::size_t>(sekunden * vok::wavRate);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(
        16383 * std::sin(2 * std::numbers::pi * frequenz * static_cast<double>(i) / vok::wavRate));
    d.push_back(static_cast<std::uint8_t>(s & 0xff));
    d.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  ASSERT_TRUE((*z)->schreiben(d));
}

double rms(std::span<const float> x) {
  double summe = 0;
  for (float v : x) summe += double(v) * v;
  return x.empty() ? 0 : std::sqrt(summe / double(x.size()));
}

// The loudness of every 100 ms as one digit (0 silent, 9 full scale), to see
// where a recording lost or broke the tone.
std::string huellkurve(const std::vector<float>& x) {
  std::string h;
  for (std::size_t i = 0; i < x.size(); i += vok::wavRate / 10) {
    const std::size_t n = std::min<std::size_t>(vok::wavRate / 10, x.size() - i);
    h += static_cast<char>('0' + std::min(9, static_cast<int>(rms({x.data() + i, n}) * 1.41 * 9 + 0.5)));
  }
  return h;
}

std::vector<float> wavProben(const std::string& pfad) {
  std::vector<float> x;
  auto q = vok::WavQuelle::oeffnen(pfad);
  if (!q) return x;
  std::vector<std::uint8_t> b(4096);
  while (std::size_t n = (*q)->lesen(b.data(), b.size()))
    for (std::size_t i = 0; i + 1 < n; i += 2)
      x.push_back(static_cast<float>(static_cast<std::int16_t>(b[i] | b[i + 1] << 8)) / 32768.0f);
  return x;
}

int zaehlen(const std::string& text, const std::string& teil) {
  int n = 0;
  for (auto i = text.find(teil); i != std::string::npos; i = text.find(teil, i + 1)) ++n;
  return n;
}

class TonEndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xserver = new Xvfb(std::string("1280x800x24")); }
  static void TearDownTestSuite() {
    delete xserver;
    xserver = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xserver->ok());
    char muster[] = "/tmp/vok-ton-e2e-XXXXXX";
    ordner = ::mkdtemp(muster);
  }
  void TearDown() override {
    helfer.reset();
    if (host) {
      EXPECT_EQ(host->beenden(), 0);
    }
    host.reset();
    std::filesystem::remove_all(ordner);
  }

  // The host on this test's X server; `umgebung` on top (a sound server that is not there).
  void hostStarten(std::map<std::string, std::string> umgebung = {}) {
    tcp = freierPort(SOCK_STREAM);
    umgebung.merge(gastgeberUmgebung(*xserver, ordner, tcp));
    host = std::make_unique<Gastgeber>(VOK_REMOTE, umgebung);
    ASSERT_EQ(host->passwort.size(), 6u);
  }

  // vok-helfer with the given session options; the host's question is allowed.
  void helferStarten(std::vector<std::string> optionen) {
    std::vector<std::string> b{VOK_HELFER, "--passwort", host->passwort, "127.0.0.1:" + std::to_string(tcp)};
    b.insert(b.end(), optionen.begin(), optionen.end());
    helfer = std::make_unique<Kindprozess>(b);
    ASSERT_FALSE(host->warteAufZeile("^Anfrage: Helfer möchte sich verbinden", 20s).empty());
    host->eingeben("j");
    ASSERT_FALSE(host->warteAufZeile("^Verbunden: Helfer$", 10s).empty());
  }

  std::string ausgabe() {
    std::string a;
    for (const auto& z : helfer->zeilen()) a += z + "\n";
    return a;
  }

  std::string log() { return dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log"); }

  static Xvfb* xserver;
  std::string ordner;
  std::uint16_t tcp = 0;
  std::unique_ptr<Gastgeber> host;
  std::unique_ptr<Kindprozess> helfer;
};

Xvfb* TonEndeZuEnde::xserver = nullptr;

}  // namespace

TEST_F(TonEndeZuEnde, DerTonDesHelfersKommtMit440HertzAusDemLautsprecher) {
  vok::test::Tonserver server;
  ASSERT_TRUE(server.ok());
  const std::string wav = ordner + "/a440.wav";
  // A second of silence first: the speakers' monitor only starts delivering
  // once the sound server renders in small blocks, that is once the host's
  // stream plays, and the tone's start must not fall into that start-up.
  sinusDatei(wav, 440, 3, 1);
  // The speakers' monitor, from before the host exists until after the tone
  // (a slow start must not push the tone's end past the recording).
  vok::test::Mitschnitt lautsprecher("ausgang.monitor", 90s);
  ASSERT_TRUE(lautsprecher.ok());
  hostStarten();
  helferStarten({"--sitzung", "6", "--ton-senden", wav});
  EXPECT_EQ(helfer->warten(20s), 0) << ausgabe();
  EXPECT_NE(ausgabe().find("ton gesendet 64000 proben (4.0 s)"), std::string::npos) << ausgabe();
  std::this_thread::sleep_for(500ms);  // the last pieces leave the sound server
  lautsprecher.anhalten();

  const auto& x = lautsprecher.proben();
  ASSERT_TRUE(lautsprecher.ok());
  const auto anfang = vok::test::einsatz(x, 0.1f);
  ASSERT_LT(anfang, x.size()) << "nothing was played";
  std::size_t ende = anfang;
  for (std::size_t i = anfang; i < x.size(); ++i)
    if (std::fabs(x[i]) > 0.1f) ende = i;
  // All of it, once, at the pace it was sent. A loaded machine may let the
  // sound server run dry for a few milliseconds now and then (silence, not
  // loss), so the tone is judged by what is heard: its length without the
  // gaps, and the pitch of every 100 ms without a gap. A lost or doubled
  // piece breaks the sine's phase inside a block and shows there.
  const auto stille = huellkurve(x);
  // Silent: runs of at least 4 samples near zero (the half-scale sine stays
  // that close to zero for about one sample per crossing).
  std::vector<bool> stumm(x.size(), false);
  for (std::size_t i = anfang; i <= ende;) {
    std::size_t j = i;
    while (j <= ende && std::fabs(x[j]) < 0.05f) ++j;
    if (j - i >= 4)
      std::fill(stumm.begin() + static_cast<std::ptrdiff_t>(i),
                stumm.begin() + static_cast<std::ptrdiff_t>(j), true);
    i = j > i ? j : i + 1;
  }
  const std::size_t block = vok::wavRate / 10;
  std::size_t hoerbar = 0, bloecke = 0;
  for (std::size_t i = anfang; i <= ende; ++i) hoerbar += stumm[i] ? 0 : 1;
  std::string schlecht;
  int unsauber = 0;
  for (std::size_t i = anfang; i + block <= ende; i += block) {
    const auto von = stumm.begin() + static_cast<std::ptrdiff_t>(i);
    if (std::find(von, von + static_cast<std::ptrdiff_t>(block), true) !=
        von + static_cast<std::ptrdiff_t>(block))
      continue;
    ++bloecke;
    if (vok::test::anteil({x.data() + i, block}, 440, vok::wavRate) < 0.9)
      ++unsauber, schlecht += " " + std::to_string((i - anfang) * 1000 / vok::wavRate) + " ms";
  }
  EXPECT_NEAR(static_cast<double>(hoerbar) / vok::wavRate, 3.0, 0.15) << stille;
  EXPECT_LT(static_cast<double>(ende - anfang) / vok::wavRate, 3.5) << stille;
  EXPECT_GE(bloecke, 20u) << stille;
  // One break is let through: if the speakers start very late the host cuts
  // the backlog, and the cut (faded, no click) may fall into the tone. Lost
  // or doubled pieces show in the length, and as more blocks.
  EXPECT_LE(unsauber, 1) << "not a clean 440 Hz at" << schlecht << "\n" << stille;
  ASSERT_GE(x.size(), anfang + vok::wavRate) << stille;
  EXPECT_NEAR(vok::test::frequenz({x.data() + anfang + block, block * 5}, 300, 600, 1, vok::wavRate), 440.0,
              3.0);
  EXPECT_EQ(zaehlen(log(), "Ton:"), 0) << log();
}

TEST_F(TonEndeZuEnde, DasMikrofonDesGastgebersErreichtDenHelferMit1000Hertz) {
  vok::test::Tonserver server;  // its microphone: a 1 kHz sine
  ASSERT_TRUE(server.ok());
  const std::string wav = ordner + "/empfangen.wav";
  hostStarten();
  // Without a session the command has nothing to switch.
  host->eingeben("/mikro an");
  EXPECT_FALSE(host->warteAufZeile("^Keine Sitzung$", 5s).empty());
  helferStarten({"--sitzung", "10", "--ton-aufnehmen", wav});

  const auto ab = host->anzahl();
  host->eingeben("/mikro an");
  ASSERT_FALSE(host->warteAufZeile("^Mikrofon an$", 10s, ab).empty());
  EXPECT_FALSE(helfer->warteAufZeile("^mikro: an$", 5s).empty());
  // vok-helfer writes each piece as it comes. The sine source hands its
  // samples out in blocks of up to two seconds, so wait for them rather than
  // for a time.
  const auto wavBytes = [&] {
    std::error_code f;
    const auto n = std::filesystem::file_size(wav, f);
    return f ? std::uintmax_t{0} : n;
  };
  const std::uintmax_t kopf = 44, zweiSekunden = 2 * 2 * vok::wavRate;
  for (int i = 0; i < 200 && wavBytes() < kopf + zweiSekunden; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(wavBytes(), kopf + zweiSekunden);
  host->eingeben("/mikro aus");
  EXPECT_FALSE(host->warteAufZeile("^Mikrofon aus$", 10s, ab).empty());
  ASSERT_FALSE(helfer->warteAufZeile("^mikro: aus$", 5s).empty());
  // The microphone stops before the helper is told: nothing follows the word.
  const auto beimAus = wavBytes();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(wavBytes(), beimAus);
  EXPECT_EQ(helfer->warten(20s), 0) << ausgabe();

  std::smatch m;
  const auto a = ausgabe();
  ASSERT_TRUE(std::regex_search(a, m, std::regex("ton empfangen (\\d+) proben"))) << a;
  const auto x = wavProben(wav);
  EXPECT_EQ(static_cast<std::size_t>(std::stoll(m[1])), x.size());
  EXPECT_EQ(x.size() * 2, beimAus - kopf);
  ASSERT_GE(x.size(), std::size_t{vok::wavRate} * 2);
  const std::span<const float> mitte(x.data() + vok::wavRate / 2, vok::wavRate);
  EXPECT_NEAR(vok::test::frequenz(mitte, 500, 1500, 0.5, vok::wavRate), 1000.0, 1.0);
  EXPECT_GT(vok::test::anteil(mitte, 1000, vok::wavRate), 0.9);
  EXPECT_NE(a.find("mikro-meldungen 2, zuletzt aus"), std::string::npos) << a;
  const auto l = log();
  EXPECT_EQ(zaehlen(l, "  Mikrofon an\n"), 1) << l;
  EXPECT_EQ(zaehlen(l, "  Mikrofon aus\n"), 1) << l;
}

TEST_F(TonEndeZuEnde, OhneTonserverLaeuftDieSitzungUndSagtEsEinmal) {
  const std::string wav = ordner + "/a440.wav";
  sinusDatei(wav, 440, 5);
  hostStarten({{"PULSE_SERVER", "unix:" + ordner + "/kein-server/native"},
               {"PULSE_COOKIE", ordner + "/kein-server/cookie"},
               {"PULSE_CLIENTCONFIG", "/dev/null"}});
  helferStarten({"--sitzung", "7", "--fps", "10", "--ton-senden", wav, "--maus", "32768,32768"});
  const auto ab = host->anzahl();
  host->eingeben("/mikro an");
  EXPECT_FALSE(host->warteAufZeile("^Mikrofon startet nicht$", 10s, ab).empty());
  EXPECT_EQ(helfer->warten(20s), 0) << ausgabe();

  // Pictures and input went on as always.
  const auto a = ausgabe();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a, m, std::regex("bilder (\\d+) "))) << a;
  EXPECT_GE(std::stoi(m[1]), 3);
  EXPECT_NE(a.find("groesse 1280x800"), std::string::npos) << a;
  EXPECT_NE(a.find("ton gesendet 80000 proben"), std::string::npos) << a;
  EXPECT_EQ(a.find("mikro: an"), std::string::npos) << a;
  EXPECT_NE(befehl("DISPLAY=" + std::string(xserver->name()) + " xdotool getmouselocation --shell")
                .find("X=640\nY=400"),
            std::string::npos);
  // Five seconds of pieces, retried every few seconds: one line for the speakers.
  ASSERT_FALSE(host->warteAufZeile("^Getrennt$", 10s).empty());
  const auto l = log();
  EXPECT_EQ(zaehlen(l, "Ton: Wiedergabe startet nicht ("), 1) << l;
  EXPECT_EQ(zaehlen(l, "Fehler: Mikrofon startet nicht"), 1) << l;
  EXPECT_NE(l.find("Getrennt von Helfer"), std::string::npos) << l;
}
