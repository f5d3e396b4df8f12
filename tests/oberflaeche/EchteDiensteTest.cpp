// The window with the real services behind its cards: the fixed password in
// the Secret Service keyring (gnome-keyring on this run's session bus)
// admitting a helper without a question, the XDG autostart file, and the X11
// permission checks on a display without XTEST.

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "Fenster.h"
#include "app/Protokoll.h"
#include "helfer/HelferSitzung.h"
#include "oberflaeche/Hinweis.h"
#include "plattform/linux/dienste/SecretSchluesselbund.h"
#include "plattform/linux/dienste/XdgAutostart.h"
#include "plattform/linux/x11/X11.h"

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// The fake platform with the real keyring, autostart and permission checks.
class EchtePlattform : public FalschePlattform {
 public:
  Schluesselbund& schluesselbund() override { return *echterBund; }
  Autostart& autostart() override { return *echterStart; }
  bool bildschirmFrei() override { return x11BildschirmFrei(); }
  bool steuerungFrei() override { return x11SteuerungFrei(); }
  void freigabeAnfragen(FreigabeArt art, std::function<void(Freigabelage)> fertig) override {
    fertig(x11FreigabePruefen(art));
  }
  Freigabewege freigabewege() override { return {}; }

  std::unique_ptr<Schluesselbund> echterBund = secretSchluesselbund();
  std::unique_ptr<Autostart> echterStart = xdgAutostart("/opt/vok-remote/bin/vok-remote");
};

class EchteDienste : public Fenster {
 protected:
  Plattform& dienstPlattform() override { return echt; }

  void tippen(const QString& feld, const QString& text) {
    QQuickItem* f = finde(haupt(), feld);
    ASSERT_NE(f, nullptr);
    klicken(haupt(), f);
    ASSERT_TRUE(warteBis([&] { return f->hasActiveFocus(); }));
    QTest::keyClick(haupt(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(haupt(), Qt::Key_Backspace);
    schreiben(haupt(), text);
  }
  QString status() { return text(finde(haupt(), "festStatus")); }

  // A helper logs in with `passwort` on its own thread while the window's
  // loop runs; the outcome and whether the window asked.
  HelferAusgang anmelden(const std::string& passwort, bool& gefragt) {
    auto ergebnis = std::async(std::launch::async, [port = dienst->heimnetzPort(), passwort] {
      auto s = HelferSitzung::verbinden("127.0.0.1", port);
      if (!s) return HelferAusgang{};
      HelferZugang z;
      z.name = "Admin";
      z.passwort = passwort;
      z.zeit = 8s;  // a question would leave this login waiting
      auto a = s->anmelden(z);
      if (a.stand == HelferStand::angenommen) s->beenden();
      return a;
    });
    gefragt = false;
    warteBis(
        [&] {
          gefragt = gefragt || dienst->anfrage().has_value();
          // Nobody answers a question: it times out on the helper's side.
          return ergebnis.wait_for(0s) == std::future_status::ready;
        },
        15s);
    return ergebnis.get();
  }

  EchtePlattform echt;
};

std::string logText() {
  Protokoll::warten();
  std::ifstream f(Protokoll::datei());
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(EchteDienste, FestesPasswortImSchluesselbundLaesstOhneRueckfrageEin) {
  ASSERT_FALSE(secretSchluesselbund()->nachsehen("festesPasswort").wert);
  tippen("festesPasswortFeld", " 1234567 ");
  klicke("festSpeichern");
  ASSERT_TRUE(warteBis([&] { return status() == "Mindestens 8 Zeichen."; })) << status().toStdString();

  tippen("festesPasswortFeld", "  geheim-123 ");
  klicke("festSpeichern");
  ASSERT_TRUE(
      warteBis([&] { return status() == "Gespeichert. Unbeaufsichtigter Zugriff ist eingeschaltet."; }, 15s))
      << status().toStdString();
  // What another process finds in the keyring.
  EXPECT_EQ(secretSchluesselbund()->lesen("festesPasswort"), std::optional<std::string>("geheim-123"));

  bool gefragt = true;
  auto a = anmelden("geheim-123", gefragt);
  EXPECT_EQ(a.stand, HelferStand::angenommen) << a.grund;
  EXPECT_FALSE(gefragt);
  EXPECT_TRUE(warteBis([&] { return !dienst->sitzungLaeuft(); }, 10s));

  klicke("festEntfernen");
  ASSERT_TRUE(warteBis([&] { return status() == "Festes Passwort entfernt."; }, 15s))
      << status().toStdString();
  EXPECT_FALSE(secretSchluesselbund()->lesen("festesPasswort"));
  a = anmelden("geheim-123", gefragt);
  EXPECT_EQ(a.stand, HelferStand::abgelehnt);
  EXPECT_EQ(a.grund, "passwort");
  EXPECT_FALSE(gefragt);
}

TEST_F(EchteDienste, BeimAnmeldenStartenSchreibtUndEntferntDieAutostartDatei) {
  const char* konfig = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(konfig, nullptr);
  const auto datei = std::filesystem::path(konfig) / "autostart" / "de.vokwerk.remote.mac.client.desktop";
  std::filesystem::remove(datei);
  auto* schalter = finde(haupt(), "autostartSchalter");
  ASSERT_NE(schalter, nullptr);
  EXPECT_FALSE(schalter->property("checked").toBool());

  klicke("autostartSchalter");
  ASSERT_TRUE(warteBis([&] { return std::filesystem::exists(datei); }));
  std::ifstream f(datei);
  std::stringstream inhalt;
  inhalt << f.rdbuf();
  EXPECT_NE(inhalt.str().find("Exec=\"/opt/vok-remote/bin/vok-remote\""), std::string::npos) << inhalt.str();
  EXPECT_TRUE(schalter->property("checked").toBool());

  klicke("autostartSchalter");
  EXPECT_TRUE(warteBis([&] { return !std::filesystem::exists(datei); }));
  EXPECT_FALSE(schalter->property("checked").toBool());
  const auto log = logText();
  EXPECT_NE(log.find("Start beim Anmelden: an"), std::string::npos);
  EXPECT_NE(log.find("Start beim Anmelden: aus"), std::string::npos);
}

TEST_F(EchteDienste, OhneXtestIstSteuerungNichtErlaubtUndEinHinweisSagtWarum) {
  // Pixels can be read on this display, XTEST is missing.
  EXPECT_TRUE(dienst->bildschirmFrei());
  EXPECT_FALSE(dienst->steuerungFrei());
  auto* zeile = finde(haupt(), "freigabe_steuerung");
  ASSERT_NE(zeile, nullptr);
  EXPECT_TRUE(sichtbar(finde(haupt(), "freigeben_steuerung")));
  EXPECT_FALSE(finde(haupt(), "freigeben_bildschirm")->isVisible());

  klicke("freigeben_steuerung");
  Hinweis& h = oberflaeche->hinweis();
  ASSERT_TRUE(warteBis([&] { return h.panel() != nullptr; }));
  EXPECT_EQ(text(finde(h.panel(), "hinweisTitel")), "Bedienungshilfen nicht möglich");
  EXPECT_TRUE(text(finde(h.panel(), "hinweisText")).startsWith("Dem X-Server fehlt die Erweiterung XTEST."))
      << text(finde(h.panel(), "hinweisText")).toStdString();
  EXPECT_NE(logText().find("Hinweis: Bedienungshilfen nicht möglich (X-Server ohne XTEST)"),
            std::string::npos);
  EXPECT_FALSE(dienst->steuerungFrei());

  // Resetting has nothing to act on here and says so.
  dienst->steuerungZuruecksetzen();
  EXPECT_NE(logText().find("Bedienungshilfen-Eintrag nicht zurückgesetzt"), std::string::npos);
}
