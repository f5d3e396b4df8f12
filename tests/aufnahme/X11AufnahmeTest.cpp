// Capture against a real Xvfb.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "Fenster.h"
#include "Protokollblick.h"
#include "plattform/linux/x11/X11.h"
#include "plattform/linux/xcb/Xcb.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/Eingabe.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int b = 0, h = 0;
  std::vector<std::uint8_t> pixel;
  const std::uint8_t* bei(int x, int y) const {
    return pixel.data() + (static_cast<std::size_t>(y) * b + x) * 3;
  }
};

Rgb entpacken(const Daten& jpeg) {
  Rgb r;
  tjhandle d = tjInitDecompress();
  int sub = 0, farbe = 0;
  if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &r.b, &r.h, &sub, &farbe) == 0) {
    r.pixel.resize(static_cast<std::size_t>(r.b) * r.h * 3);
    if (tjDecompress2(d, jpeg.data(), jpeg.size(), r.pixel.data(), r.b, 0, r.h, TJPF_RGB, 0) != 0)
      r.pixel.clear();
  }
  tjDestroy(d);
  return r;
}

void farbeNahe(const std::uint8_t* p, int r, int g, int b, const char* wo) {
  EXPECT_NEAR(p[0], r, 12) << wo;
  EXPECT_NEAR(p[1], g, 12) << wo;
  EXPECT_NEAR(p[2], b, 12) << wo;
}

// Waits for a new picture for up to `dauer`.
std::shared_ptr<const Daten> neuesBild(Aufnahme& a, std::chrono::milliseconds dauer = 3000ms) {
  const auto bis = std::chrono::steady_clock::now() + dauer;
  while (std::chrono::steady_clock::now() < bis) {
    if (auto j = a.nimmJpeg(false)) return j;
    std::this_thread::sleep_for(5ms);
  }
  return nullptr;
}

std::optional<Bildschirm> benannt(const std::vector<Bildschirm>& liste, std::string_view name) {
  for (const auto& b : liste) {
    if (b.name == name) return b;
  }
  return std::nullopt;
}

TEST(X11Aufnahme, GroessenGrosserUndKleinerBildschirm) {
  struct Fall {
    int b, h, maxSeite, eb, eh;
  };
  for (const Fall f : {Fall{2560, 1440, 1920, 1920, 1080}, Fall{1280, 800, 1920, 1280, 800}}) {
    test::Xvfb x(f.b, f.h);
    ASSERT_TRUE(x.ok());
    auto quelle = x11Bildquelle(x.name());
    const auto liste = quelle->bildschirme();
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_TRUE(liste[0].haupt);
    EXPECT_EQ(liste[0].pixelBreite, f.b);
    EXPECT_EQ(liste[0].pixelHoehe, f.h);
    Aufnahme a(*quelle);
    ASSERT_TRUE(a.starten(liste[0], f.maxSeite, 30, false));
    EXPECT_EQ(a.groesse(), std::make_pair(f.eb, f.eh));
    auto j = neuesBild(a);
    ASSERT_TRUE(j);
    const auto rgb = entpacken(*j);
    EXPECT_EQ(rgb.b, f.eb);
    EXPECT_EQ(rgb.h, f.eh);
  }
}

class X11AufnahmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    quelle = x11Bildquelle(x.name());
    fenster = std::make_unique<test::Fenster>(x.name());
    auto liste = quelle->bildschirme();
    ASSERT_FALSE(liste.empty());
    haupt = liste[0];
  }

  test::Xvfb x{640, 480};
  std::unique_ptr<Bildquelle> quelle;
  std::unique_ptr<test::Fenster> fenster;
  Bildschirm haupt;
};

TEST_F(X11AufnahmeTest, JpegZeigtDasMusterUndDenZeiger) {
  fenster->fuellen(0, 0, 320, 480, 0xFF0000);
  fenster->fuellen(320, 0, 320, 480, 0x0000FF);
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  geraet->bewegen(100, 300);
  Aufnahme a(*quelle);
  a.setzeGuete(0.9);
  ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
  auto j = neuesBild(a);
  ASSERT_TRUE(j);
  const auto rgb = entpacken(*j);
  ASSERT_EQ(rgb.b, 640);
  farbeNahe(rgb.bei(50, 50), 255, 0, 0, "links");
  farbeNahe(rgb.bei(600, 400), 0, 0, 255, "rechts");
  // The pointer image lies around its hot spot at (100, 300).
  int anders = 0;
  for (int y = 285; y < 315; ++y) {
    for (int x2 = 85; x2 < 115; ++x2)
      anders += std::abs(rgb.bei(x2, y)[0] - 255) > 60 || rgb.bei(x2, y)[1] > 60;
  }
  EXPECT_GT(anders, 10);
}

TEST_F(X11AufnahmeTest, KeinNeuesBildOhneAenderung) {
  Aufnahme a(*quelle);
  ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
  ASSERT_TRUE(neuesBild(a));
  EXPECT_FALSE(neuesBild(a, 600ms));
  fenster->fuellen(10, 10, 20, 20, 0x00FF00);
  EXPECT_TRUE(neuesBild(a));
  EXPECT_FALSE(neuesBild(a, 300ms));
  // Pointer movement alone counts as a change.
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  geraet->bewegen(200, 200);
  EXPECT_TRUE(neuesBild(a));
  EXPECT_EQ(a.ueberholtNehmen(), 0);
}

TEST_F(X11AufnahmeTest, JpegNachKleinenAenderungenStimmt) {
  // Small changes are read and coded row by row; every JPEG still shows the
  // whole screen as it is, earlier changes included.
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  geraet->bewegen(639, 479);
  fenster->fuellen(0, 0, 640, 480, 0x202020);
  Aufnahme a(*quelle);
  a.setzeGuete(0.9);
  ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
  ASSERT_TRUE(neuesBild(a));
  const std::uint32_t farben[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};
  for (int i = 0; i < 5; ++i) {
    fenster->fuellen(40 + 110 * i, 30 + 90 * i, 40, 24, farben[i]);
    std::shared_ptr<const Daten> j;
    // The picture that shows this change (an earlier one may still be on its way).
    for (int versuch = 0; versuch < 20; ++versuch) {
      j = neuesBild(a);
      ASSERT_TRUE(j);
      const auto rgb = entpacken(*j);
      if (rgb.bei(60 + 110 * i, 42 + 90 * i)[0] + rgb.bei(60 + 110 * i, 42 + 90 * i)[1] +
              rgb.bei(60 + 110 * i, 42 + 90 * i)[2] >
          200)
        break;
    }
    const auto rgb = entpacken(*j);
    ASSERT_EQ(rgb.b, 640);
    for (int k = 0; k <= i; ++k) {
      const std::uint32_t f = farben[k];
      farbeNahe(rgb.bei(60 + 110 * k, 42 + 90 * k), static_cast<int>(f >> 16),
                static_cast<int>((f >> 8) & 0xFF), static_cast<int>(f & 0xFF), "Rechteck");
    }
    farbeNahe(rgb.bei(600, 20), 0x20, 0x20, 0x20, "Hintergrund");
  }
}

TEST_F(X11AufnahmeTest, VideoPufferInDerSkaliertenGroesse) {
  fenster->fuellen(0, 0, 640, 480, 0xFFFFFF);
  Aufnahme a(*quelle);
  ASSERT_TRUE(a.starten(haupt, 320, 30, true));
  BildpufferZeiger p;
  for (int i = 0; i < 300 && !p; ++i, std::this_thread::sleep_for(10ms)) p = a.nimmPuffer(false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->breite, 320);
  EXPECT_EQ(p->hoehe, 240);
  EXPECT_NEAR(p->ebene(0)[0], 235, 2);
}

// The display's pixels as the server has them now (BGRX, pointer not drawn).
std::vector<std::uint8_t> wieDerServer(xcb_connection_t* c, int b, int h) {
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb::Antwort<xcb_get_image_reply_t> r(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0,
                                        static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(h), ~0u),
                          nullptr));
  if (!r) return {};
  const std::uint8_t* p = xcb_get_image_data(r.get());
  return {p, p + static_cast<std::size_t>(b) * h * 4};
}

// Pixels of two BGRX pictures that differ in colour (the fourth byte is undefined).
int unterschiede(const Rohbild& bild, const std::vector<std::uint8_t>& soll) {
  int n = 0;
  for (int y = 0; y < bild.hoehe; ++y) {
    for (int x = 0; x < bild.breite; ++x) {
      const std::uint8_t* a = bild.pixel + static_cast<std::ptrdiff_t>(y) * bild.zeilenLaenge + x * 4;
      const std::uint8_t* b = soll.data() + (static_cast<std::size_t>(y) * bild.breite + x) * 4;
      n += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
  }
  return n;
}

TEST_F(X11AufnahmeTest, TeilaufnahmeGleichtDerGanzen) {
  // Changed areas are read into the kept picture; after any sequence of
  // drawings, pointer moves and the core drawing into the pointer's area,
  // the delivered picture equals what the server has.
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  auto o = quelle->oeffnen(haupt);
  ASSERT_TRUE(o.lauf);
  auto l = o.lauf->naechstes(std::chrono::steady_clock::now() + 3s);
  ASSERT_EQ(l.lage, Aufnahmelauf::Lage::bild);
  EXPECT_TRUE(l.ganz);
  std::mt19937 zufall(5);
  const auto wuerfel = [&](int von, int bis) { return std::uniform_int_distribution<int>(von, bis)(zufall); };
  int teilweise = 0;
  for (int runde = 0; runde < 30; ++runde) {
    // What the core does: it draws the pointer into the picture.
    if (l.zeiger != nullptr) {
      for (int y = std::max(l.zeiger->y, 0); y < std::min(l.zeiger->y + l.zeiger->hoehe, l.bild.hoehe); ++y)
        for (int x2 = std::max(l.zeiger->x, 0); x2 < std::min(l.zeiger->x + l.zeiger->breite, l.bild.breite);
             ++x2)
          std::fill_n(l.bild.pixel + static_cast<std::ptrdiff_t>(y) * l.bild.zeilenLaenge + x2 * 4, 4, 0x5A);
    }
    if (runde % 5 == 4) geraet->bewegen(wuerfel(0, 639), wuerfel(0, 479));
    // Small areas, some across the edge; now and then one too big to read in parts.
    for (int n = wuerfel(1, 3); n > 0; --n) {
      const bool gross = runde % 9 == 8 && n == 1;
      fenster->fuellen(wuerfel(-20, 630), wuerfel(-20, 470), gross ? 600 : wuerfel(1, 90),
                       gross ? 400 : wuerfel(1, 60), static_cast<std::uint32_t>(wuerfel(0, 0xFFFFFF)));
    }
    l = o.lauf->naechstes(std::chrono::steady_clock::now() + 3s);
    ASSERT_EQ(l.lage, Aufnahmelauf::Lage::bild) << runde;
    if (!l.ganz) {
      ++teilweise;
      EXPECT_FALSE(l.geaendert.empty());
    }
    ASSERT_EQ(unterschiede(l.bild, wieDerServer(fenster->c(), 640, 480)), 0) << "Runde " << runde;
  }
  EXPECT_GT(teilweise, 15);
}

TEST_F(X11AufnahmeTest, AenderungUndZeigerbewegungWeckenSofort) {
  // A run waiting for its deadline returns as soon as something changes,
  // the pointer's motion included, not at the deadline.
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  auto o = quelle->oeffnen(haupt);
  ASSERT_TRUE(o.lauf);
  ASSERT_EQ(o.lauf->naechstes(std::chrono::steady_clock::now() + 3s).lage, Aufnahmelauf::Lage::bild);
  int n = 0;
  for (const bool zeiger : {false, true, false, true}) {
    ++n;
    std::thread ausloeser([&] {
      std::this_thread::sleep_for(100ms);
      if (zeiger) {
        geraet->bewegen(100 + 10 * n, 200);
      } else {
        fenster->fuellen(5, 5, 10, 10, 0x123456u * static_cast<std::uint32_t>(n));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto l = o.lauf->naechstes(start + 10s);
    const auto dauer = std::chrono::steady_clock::now() - start;
    ausloeser.join();
    EXPECT_EQ(l.lage, Aufnahmelauf::Lage::bild) << zeiger;
    // Well before the once-a-second look the run takes without events.
    EXPECT_LT(dauer, 900ms) << zeiger;
  }
}

// The X11 source as one where black may mean a missing permission, so the
// probes are judged on real pixels.
class SchwarzGeprueft final : public Bildquelle {
 public:
  explicit SchwarzGeprueft(Bildquelle& innen) : innen_(innen) {}
  std::string_view dienst() const override { return innen_.dienst(); }
  bool schwarzHeisstFreigabe() const override { return true; }
  std::vector<Bildschirm> bildschirme() override { return innen_.bildschirme(); }
  Oeffnung oeffnen(const Bildschirm& b) override { return innen_.oeffnen(b); }

 private:
  Bildquelle& innen_;
};

TEST_F(X11AufnahmeTest, SchwarzUrteil) {
  // Move the pointer off screen content that the probes see: its image would
  // be a bright probe of its own.
  auto geraet = x11Eingabegeraet(x.name());
  ASSERT_TRUE(geraet);
  geraet->bewegen(639, 479);
  {
    // On X11 a black desktop is just black: no verdict, no warning.
    EXPECT_FALSE(quelle->schwarzHeisstFreigabe());
    Aufnahme a(*quelle);
    fenster->fuellen(0, 0, 640, 480, 0x000000);
    ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
    for (int i = 0; i < 10; ++i) {
      fenster->fuellen(0, 0, 1, 1, 0x000000);
      std::this_thread::sleep_for(60ms);
    }
    EXPECT_FALSE(a.schwarzNehmen());
  }
  SchwarzGeprueft gepruefteQuelle(*quelle);
  for (const bool hellerPunkt : {false, true}) {
    Aufnahme a(gepruefteQuelle);
    fenster->fuellen(0, 0, 640, 480, 0x000000);
    ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
    std::optional<bool> urteil;
    for (int i = 0; i < 40 && !urteil; ++i) {
      // Each drawing is a damaged, complete picture; the fourth one has one
      // bright probe (row 3, column 5).
      const bool hell = hellerPunkt && i == 3;
      fenster->fuellen(((640 - 1) * 11) / 24, ((480 - 1) * 7) / 16, 1, 1, hell ? 0x303030 : 0x000000);
      std::this_thread::sleep_for(60ms);
      urteil = a.schwarzNehmen();
    }
    EXPECT_EQ(urteil, !hellerPunkt);
  }
}

TEST_F(X11AufnahmeTest, ZweiMonitoreUndAbbildung) {
  test::Xvfb breit(2000, 800);
  ASSERT_TRUE(breit.ok());
  ASSERT_EQ(breit.ausfuehren({"xrandr", "--setmonitor", "links", "1000/250x800/200+0+0", "none"}), 0);
  ASSERT_EQ(breit.ausfuehren({"xrandr", "--setmonitor", "rechts", "1000/250x800/200+1000+0", "none"}), 0);
  auto q = x11Bildquelle(breit.name());
  const auto liste = q->bildschirme();
  const auto rechts = benannt(liste, "rechts");
  ASSERT_TRUE(rechts);
  EXPECT_EQ(rechts->x, 1000);
  EXPECT_EQ(rechts->breite, 1000);

  test::Fenster f(breit.name());
  f.fuellen(0, 0, 1000, 800, 0xFF0000);
  f.fuellen(1000, 0, 1000, 800, 0x00FF00);
  auto geraet = x11Eingabegeraet(breit.name());
  ASSERT_TRUE(geraet);
  geraet->bewegen(0, 0);
  Aufnahme a(*q);
  ASSERT_TRUE(a.starten(*rechts, 1920, 30, false));
  auto j = neuesBild(a);
  ASSERT_TRUE(j);
  const auto rgb = entpacken(*j);
  ASSERT_EQ(rgb.b, 1000);
  farbeNahe(rgb.bei(10, 400), 0, 255, 0, "rechter Monitor");

  Eingabe e(*geraet);
  e.setzeDisplay(*rechts);
  e.maus(0, 0, 0, 0);
  EXPECT_EQ(geraet->zeigerOrt(), std::make_pair(1000, 0));
  e.maus(65535, 65535, 0, 0);
  EXPECT_EQ(geraet->zeigerOrt(), std::make_pair(1999, 799));

  // Removing the monitor ends the run without a crash.
  test::Protokollblick protokoll;
  ASSERT_EQ(breit.ausfuehren({"xrandr", "--delmonitor", "rechts"}), 0);
  for (int i = 0; i < 300 && a.laeuft(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(a.laeuft());
  // A monitor that vanished cannot be started.
  EXPECT_FALSE(a.starten(*rechts, 1920, 30, false));
  EXPECT_TRUE(protokoll.enthaelt("  Fehler X11: Aufnahme beendet (Bildschirm entfernt [0])\n"));
  EXPECT_TRUE(protokoll.enthaelt("  Fehler X11: Aufnahme startet nicht (Bildschirm nicht gefunden [0])\n"));
}

// The permissions (octal) of the SysV segments this process created.
std::vector<std::string> eigeneSegmente() {
  std::ifstream liste("/proc/sysvipc/shm");
  std::string zeile;
  std::getline(liste, zeile);
  std::vector<std::string> rechte;
  while (std::getline(liste, zeile)) {
    std::istringstream felder(zeile);
    std::string key, id, perms, groesse;
    long cpid = 0;
    felder >> key >> id >> perms >> groesse >> cpid;
    if (cpid == getpid()) rechte.push_back(perms);
  }
  return rechte;
}

TEST_F(X11AufnahmeTest, SegmentPrivatUndZumLoeschenMarkiert) {
  Aufnahme a(*quelle);
  ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
  ASSERT_TRUE(neuesBild(a));
  // 600: only this user; 1000 (SHM_DEST): removed with the last detach.
  EXPECT_EQ(eigeneSegmente(), std::vector<std::string>{"1600"});
  a.stoppen();
  for (int i = 0; i < 100 && !eigeneSegmente().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(eigeneSegmente().empty());
}

TEST_F(X11AufnahmeTest, ServerVerschwindetImLauf) {
  test::Protokollblick protokoll;
  Aufnahme a(*quelle);
  ASSERT_TRUE(a.starten(haupt, 1920, 30, false));
  ASSERT_TRUE(neuesBild(a));
  fenster.reset();
  x.beenden();
  for (int i = 0; i < 300 && a.laeuft(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(a.laeuft());
  EXPECT_TRUE(a.bildschirme().empty());
  EXPECT_FALSE(a.starten(haupt, 1920, 30, false));
  EXPECT_TRUE(protokoll.enthaelt("  Fehler X11: Aufnahme beendet (Verbindung zum X-Server verloren ["));
  EXPECT_TRUE(protokoll.enthaelt("  Fehler X11: Aufnahme startet nicht (X-Server nicht erreichbar ["));
}

TEST_F(X11AufnahmeTest, Freigaben) {
  const char* alt = std::getenv("DISPLAY");
  const std::string vorher = alt != nullptr ? alt : "";
  setenv("DISPLAY", x.name(), 1);
  EXPECT_TRUE(x11BildschirmFrei());
  EXPECT_TRUE(x11SteuerungFrei());
  fenster.reset();
  x.beenden();
  EXPECT_FALSE(x11BildschirmFrei());
  EXPECT_FALSE(x11SteuerungFrei());
  if (alt != nullptr)
    setenv("DISPLAY", vorher.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vok
