// A real helper (the vok-helfer program) against the window: allowed with
// Return or a click, refused with the old password, a stale card answers nothing.

#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "Fenster.h"

#ifndef VOK_HELFER
#error "VOK_HELFER names the helper program"
#endif

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

class MitHelfer : public Fenster {
 protected:
  // Starts vok-helfer against the window's listener; it runs `sekunden` of
  // session when allowed and may send one chat line.
  std::unique_ptr<QProcess> helfer(const std::string& passwort, const QString& name = "Hanna",
                                   const QString& chat = {}, const QStringList& mehr = {}) {
    auto p = std::make_unique<QProcess>();
    QStringList args{"--name",
                     name,
                     "--rechner",
                     "Laptop",
                     "--passwort",
                     QString::fromStdString(passwort),
                     QStringLiteral("127.0.0.1:%1").arg(dienst->heimnetzPort()),
                     "--sitzung",
                     "3"};
    if (!chat.isEmpty()) args << "--chat" << chat;
    args << mehr;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral(VOK_HELFER), args);
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
  }
  // Exit code once it ended (Qt's events keep running meanwhile); -1 on time-out.
  int ende(QProcess& p, std::chrono::milliseconds zeit = 20s) {
    if (!warteBis([&] { return p.state() == QProcess::NotRunning; }, zeit)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    return p.exitCode();
  }
};

}  // namespace

TEST_F(MitHelfer, ReturnErlaubtUndDieSitzungskarteZeigtDenChat) {
  auto p = helfer(dienst->passwort(), "<img src=x>", "<b>fett</b> & <a href=x>y</a>");
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  EXPECT_EQ(karte("karteAnfrage"), "<img src=x> (Laptop) möchte sich verbinden");
  // The request card is the first card of the right column.
  EXPECT_TRUE(warteBis([&] {
    return finde(haupt(), "karteAnfrage")->mapToScene({0, 0}).y() <
           finde(haupt(), "karteEinstellungen")->mapToScene({0, 0}).y();
  }));
  QTest::keyClick(haupt(), Qt::Key_Return);
  ASSERT_TRUE(warteBis([&] { return !karte("karteSitzung").isEmpty(); }, 10s));
  EXPECT_EQ(karte("karteAnfrage"), "");
  EXPECT_EQ(karte("karteSitzung"), "Verbunden mit <img src=x> (Laptop)");
  // The helper's line shows literally: no markup is interpreted.
  ASSERT_TRUE(warteBis([&] { return !alle(haupt(), "chatZeile").isEmpty(); }));
  auto* zeile = alle(haupt(), "chatZeile").front();
  EXPECT_EQ(text(zeile), "<b>fett</b> & <a href=x>y</a>");
  EXPECT_EQ(zeile->property("textFormat").toInt(), 0 /* Text.PlainText */);

  // A line typed here goes to the helper and into the list.
  auto* feld = finde(haupt(), "chatFeld");
  ASSERT_NE(feld, nullptr);
  feld->forceActiveFocus();
  for (char c : std::string("  Hallo  ")) QTest::keyClick(haupt(), c);
  QTest::keyClick(haupt(), Qt::Key_Return);
  EXPECT_TRUE(warteBis([&] { return alle(haupt(), "chatZeile").size() == 2; }));
  EXPECT_EQ(text(alle(haupt(), "chatZeile").back()), "Hallo");
  EXPECT_EQ(text(feld), "");
  // Only spaces: neither sent nor shown.
  for (char c : std::string("   ")) QTest::keyClick(haupt(), c);
  QTest::keyClick(haupt(), Qt::Key_Return);
  QTest::qWait(200);
  EXPECT_EQ(alle(haupt(), "chatZeile").size(), 2);

  EXPECT_EQ(ende(*p), 0);
  EXPECT_TRUE(warteBis([&] { return karte("karteSitzung").isEmpty(); }));
}

TEST_F(MitHelfer, KlickAufErlaubenUndTrennen) {
  auto p = helfer(dienst->passwort());
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  klicke("erlauben");
  ASSERT_TRUE(warteBis([&] { return !karte("karteSitzung").isEmpty(); }, 10s));
  klicke("trennen");
  // The host ended the session: the helper says so with 4.
  EXPECT_EQ(ende(*p), 4);
  EXPECT_TRUE(warteBis([&] { return karte("karteSitzung").isEmpty(); }));
}

TEST_F(MitHelfer, EscapeLehntAb) {
  auto p = helfer(dienst->passwort());
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  QTest::keyClick(haupt(), Qt::Key_Escape);
  EXPECT_EQ(ende(*p), 1);
  EXPECT_EQ(karte("karteAnfrage"), "");
  EXPECT_EQ(karte("karteSitzung"), "");
}

TEST_F(MitHelfer, AltesPasswortGiltNachNeuemNichtMehr) {
  const auto alt = dienst->passwort();
  klicke("neuesPasswort");
  ASSERT_NE(dienst->passwort(), alt);
  auto p = helfer(alt);
  EXPECT_EQ(ende(*p), 1);
  EXPECT_EQ(karte("karteAnfrage"), "");
  // The new one reaches the question.
  auto q = helfer(dienst->passwort());
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  QTest::keyClick(haupt(), Qt::Key_Escape);
  EXPECT_EQ(ende(*q), 1);
}

TEST_F(MitHelfer, VeralteteKarteBeantwortetNichtDieNeuereAnfrage) {
  auto a = helfer(dienst->passwort(), "Anna");
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  const double nummerA = adapter().anfrageNummer();
  QTest::keyClick(haupt(), Qt::Key_Escape);
  EXPECT_EQ(ende(*a), 1);

  auto b = helfer(dienst->passwort(), "Bernd");
  ASSERT_TRUE(warteBis([&] { return karte("karteAnfrage").startsWith("Bernd"); }, 15s));
  // A card or question window still open for Anna answers now: nothing happens.
  adapter().antworten(true, nummerA);
  QTest::qWait(300);
  EXPECT_TRUE(karte("karteAnfrage").startsWith("Bernd"));
  EXPECT_EQ(b->state(), QProcess::Running);
  QTest::keyClick(haupt(), Qt::Key_Escape);
  EXPECT_EQ(ende(*b), 1);
}

TEST_F(MitHelfer, OhneFensterFragtEinEigenesFenster) {
  haupt()->hide();
  auto p = helfer(dienst->passwort());
  QQuickWindow* frage = nullptr;
  ASSERT_TRUE(warteBis(
      [&] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
          if (w->objectName() == "anfrageFenster" && w->isVisible()) frage = qobject_cast<QQuickWindow*>(w);
        return frage != nullptr;
      },
      15s));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frage));
  klicken(frage, finde(frage, "alertErlauben"));
  ASSERT_TRUE(warteBis([&] { return dienst->sitzungName().has_value(); }, 10s));
  EXPECT_EQ(ende(*p), 0);
}

TEST_F(MitHelfer, MikroKnopfSchaltetDasMikrofonFuerDenHelfer) {
  auto p = helfer(dienst->passwort());
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  klicke("erlauben");
  ASSERT_TRUE(warteBis([&] { return !karte("karteSitzung").isEmpty(); }, 10s));
  auto* knopf = finde(haupt(), "mikro");
  ASSERT_NE(knopf, nullptr);
  EXPECT_TRUE(knopf->isEnabled());
  EXPECT_EQ(text(knopf), "Mikro an");

  klicke("mikro");
  ASSERT_TRUE(warteBis([&] { return adapter().mikroAn(); }));
  EXPECT_EQ(text(knopf), "Mikro aus");
  EXPECT_EQ(plattform.ton.offeneEingaben(), 1);
  EXPECT_TRUE(plattform.ton.liefern(std::vector<float>(320, 0.25f)));

  klicke("mikro");
  ASSERT_TRUE(warteBis([&] { return !adapter().mikroAn(); }));
  EXPECT_EQ(text(knopf), "Mikro an");
  EXPECT_EQ(plattform.ton.offeneEingaben(), 0);

  // A start the sound system refuses leaves the button off.
  plattform.ton.eingabeVerweigern("kein Gerät");
  klicke("mikro");
  ASSERT_TRUE(warteBis([&] { return plattform.ton.eingabeVersuche() == 2; }));
  QTest::qWait(300);
  EXPECT_FALSE(adapter().mikroAn());
  EXPECT_EQ(text(knopf), "Mikro an");

  EXPECT_EQ(ende(*p), 0);
  const auto aus = p->readAllStandardOutput().toStdString();
  EXPECT_NE(aus.find("mikro: an\nmikro: aus\n"), std::string::npos) << aus;
  EXPECT_NE(aus.find("ton empfangen 320 proben"), std::string::npos) << aus;
}

// "Send file…" opens the desktop's file dialog in the window's language;
// the files chosen there reach the helper in order and unchanged, a
// cancelled dialog sends nothing.
TEST_F(MitHelfer, DateiSendenUeberDenDateidialog) {
  namespace fs = std::filesystem;
  const auto quelle = ordner.pfad() / "quelle", ziel = ordner.pfad() / "beimHelfer";
  fs::create_directories(quelle);
  fs::create_directories(ziel);
  std::string gross(3 << 20, '\0');
  for (std::size_t i = 0; i < gross.size(); ++i) gross[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  const std::pair<std::string, std::string> dateien[] = {{"zweite Datei.bin", gross}, {"eins.txt", "Hallo"}};
  for (const auto& [name, inhalt] : dateien) std::ofstream(quelle / name, std::ios::binary) << inhalt;

  auto p = helfer(dienst->passwort(), "Hanna", {},
                  {"--empfang-ordner", QString::fromStdString(ziel.string()), "--sitzung", "12"});
  ASSERT_TRUE(warteBis([&] { return !karte("karteAnfrage").isEmpty(); }, 15s));
  klicke("erlauben");
  ASSERT_TRUE(warteBis([&] { return !karte("karteSitzung").isEmpty(); }, 10s));
  auto* knopf = finde(haupt(), "dateiSenden");
  ASSERT_NE(knopf, nullptr);
  EXPECT_TRUE(knopf->isEnabled());
  const auto dialog = [&]() -> QFileDialog* {
    if (!warteBis([&] { return adapter().dateiDialog() != nullptr; })) return nullptr;
    auto* d = qobject_cast<QFileDialog*>(adapter().dateiDialog());
    return d != nullptr && QTest::qWaitForWindowExposed(d) ? d : nullptr;
  };

  struct Sprache {
    const char* sprache;
    const char* titel;
    const char* knopf;
    const char* suchenIn;  // Qt's own label: its translations follow the window
  };
  for (const auto& s : {Sprache{"de", "Datei senden", "Senden", "Suchen in:"},
                        Sprache{"en", "Send file", "Send", "Look in:"}}) {
    SCOPED_TRACE(s.sprache);
    adapter().setzeSprache(s.sprache);
    klicke("dateiSenden");
    auto* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), s.titel);
    EXPECT_EQ(d->labelText(QFileDialog::Accept), s.knopf);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(d->labelText(QFileDialog::LookIn), s.suchenIn);
    // A second click while it is open opens no second dialog.
    adapter().dateiWaehlen();
    EXPECT_EQ(adapter().dateiDialog(), d);
    if (std::string(s.sprache) == "de") {
      d->reject();
      ASSERT_TRUE(warteBis([&] { return adapter().dateiDialog() == nullptr; }));
      continue;
    }
    d->setDirectory(QString::fromStdString(quelle.string()));
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // The name completer fills its list in the background; a popup that shows
    // by the time Return is pressed takes the key instead of the dialog (seen
    // under load even with the popup hidden just before), so it is off.
    name->setCompleter(nullptr);
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("\"zweite Datei.bin\" \"eins.txt\""));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(warteBis([&] { return adapter().dateiDialog() == nullptr; }));
  }

  EXPECT_EQ(ende(*p, 30s), 0);
  const auto aus = p->readAllStandardOutput().toStdString();
  // Numbers in the order chosen; nothing went for the cancelled dialog.
  EXPECT_NE(aus.find("empfangen 1 " + std::to_string(gross.size()) + " "), std::string::npos) << aus;
  EXPECT_NE(aus.find("empfangen 2 5 "), std::string::npos) << aus;
  EXPECT_EQ(aus.find("empfangen 3 "), std::string::npos) << aus;
  for (const auto& [n, inhalt] : dateien) {
    std::ifstream f(ziel / n, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), inhalt)
        << n;
  }
  // The transfers show on the files card.
  EXPECT_TRUE(warteBis([&] { return alle(haupt(), "dateiName").size() == 2; }));
}
