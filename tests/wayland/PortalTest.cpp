// The portal way on the real desktop portal with GNOME's backend, on the
// headless compositor (mit-mutter.sh with VOK_TEST_PORTAL=1). The portal's
// dialog is answered with the pointer through a second, Mutter-own
// remote-desktop session, as a person at the screen would: "Cancel", or the
// "Allow remote interaction" switch and "Share".

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "Kindprozess.h"
#include "plattform/linux/LinuxPlattform.h"
#include "plattform/linux/dienste/SecretSchluesselbund.h"
#include "plattform/linux/wayland/Busleitung.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/PwLauf.h"
#include "plattform/linux/wayland/Wayland.h"
#include "plattform/linux/wayland/Zeigerstand.h"

using namespace vok;
using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

#ifndef VOK_TESTFENSTER
#error "VOK_TESTFENSTER names the test client"
#endif

namespace {

// The person at the screen: sees it through a Mutter screen cast and clicks
// with a device of its own.
class Person {
 public:
  Person() {
    leitung_ = wl::Busleitung::oeffnen();
    if (!leitung_) return;
    auto s = wl::mutterSitzung(*leitung_);
    if (s) sitzung_ = std::shared_ptr<wl::Fernsitzung>(std::move(*s));
  }
  ~Person() {
    if (sitzung_) sitzung_->schliessen();
  }
  bool ok() const { return sitzung_ != nullptr; }

  // The centre of the dialog's blue "Share" button; none while no dialog shows.
  std::optional<std::pair<int, int>> teilenKnopf() {
    wl::Zeigerstand stand;
    auto o = wl::pwLaufOeffnen(sitzung_, sitzung_->stroeme().front(), Fd(), stand);
    if (!o.lauf) return std::nullopt;
    const auto ende = Uhr::now() + 3s;
    while (Uhr::now() < ende) {
      const auto l = o.lauf->naechstes(ende);
      if (l.lage != Aufnahmelauf::Lage::bild) continue;
      int x0 = l.bild.breite, y0 = l.bild.hoehe, x1 = -1, y1 = -1;
      for (int y = 0; y < l.bild.hoehe; ++y) {
        for (int x = 0; x < l.bild.breite; ++x) {
          const std::uint8_t* p = l.bild.pixel + static_cast<std::ptrdiff_t>(y) * l.bild.zeilenLaenge + x * 4;
          // GNOME's accent blue
          if (std::abs(p[2] - 0x35) < 24 && std::abs(p[1] - 0x84) < 24 && std::abs(p[0] - 0xE4) < 24) {
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
          }
        }
      }
      if (x1 - x0 < 20 || y1 - y0 < 10) return std::nullopt;
      return std::make_pair((x0 + x1) / 2, (y0 + y1) / 2);
    }
    return std::nullopt;
  }

  void klicken(int x, int y) {
    // The compositor makes the device on its first event; a client that has
    // not bound it yet misses that one.
    for (int i = 0; i < 3; ++i) {
      sitzung_->zeiger(sitzung_->stroeme().front(), x + i, y);
      std::this_thread::sleep_for(150ms);
    }
    sitzung_->knopf(0x110, true);
    sitzung_->knopf(0x110, false);
  }

  enum class Antwort { ablehnen, ansehen, steuern };
  // Waits for the dialog and answers it.
  bool antworten(Antwort antwort) {
    std::optional<std::pair<int, int>> teilen;
    const auto ende = Uhr::now() + 20s;
    while (!teilen && Uhr::now() < ende) teilen = teilenKnopf();
    if (!teilen) return false;
    const auto [tx, ty] = *teilen;
    if (antwort == Antwort::ablehnen) {
      // "Cancel" sits at the other end of the title bar, the dialog 520 pixels wide.
      klicken(tx - 423, ty);
      return true;
    }
    // The "Allow remote interaction" switch, below the monitor list.
    if (antwort == Antwort::steuern) {
      klicken(tx - 23, ty + 199);
      std::this_thread::sleep_for(300ms);
    }
    klicken(tx, ty);
    return true;
  }

 private:
  std::unique_ptr<wl::Busleitung> leitung_;
  std::shared_ptr<wl::Fernsitzung> sitzung_;
};

}  // namespace

TEST(Portal, AbgelehnterDialogGibtKeineFreigabe) {
  auto schluessel = secretSchluesselbund();
  ASSERT_TRUE(schluessel->schreiben(portalTokenKonto, std::nullopt));
  auto desktop = waylandDesktop(schluessel.get(), WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(desktop->freigegeben());
  Person person;
  ASSERT_TRUE(person.ok());
  auto antwort = std::async(std::launch::async, [&] { return desktop->freigabeAnfragen(60s); });
  ASSERT_TRUE(person.antworten(Person::Antwort::ablehnen));
  ASSERT_EQ(antwort.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(antwort.get());
  EXPECT_FALSE(desktop->freigegeben());
  EXPECT_FALSE(schluessel->lesen(portalTokenKonto));
}

TEST(Portal, ErteilteFreigabeZeigtDasBildUndNimmtEingaben) {
  test::Kindprozess fenster({VOK_TESTFENSTER});
  ASSERT_FALSE(fenster.warteAufZeile("^bereit 1280 720$", 20s).empty());
  auto schluessel = secretSchluesselbund();
  auto desktop = waylandDesktop(schluessel.get(), WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  Person person;
  ASSERT_TRUE(person.ok());
  auto antwort = std::async(std::launch::async, [&] { return desktop->freigabeAnfragen(60s); });
  ASSERT_TRUE(person.antworten(Person::Antwort::steuern));
  ASSERT_EQ(antwort.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(antwort.get());
  EXPECT_TRUE(desktop->freigegeben());
  EXPECT_TRUE(desktop->steuerungFreigegeben());

  // The granted monitor, its picture through the portal's PipeWire remote.
  auto& q = desktop->bildquelle();
  const auto liste = q.bildschirme();
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste.front().breite, 1280);
  EXPECT_EQ(liste.front().hoehe, 720);
  auto o = q.oeffnen(liste.front());
  ASSERT_TRUE(o.lauf) << o.fehler.text;
  Aufnahmelauf::Lieferung l;
  const auto ende = Uhr::now() + 10s;
  while (l.lage != Aufnahmelauf::Lage::bild && Uhr::now() < ende) l = o.lauf->naechstes(ende);
  ASSERT_EQ(l.lage, Aufnahmelauf::Lage::bild) << l.fehler.text;
  ASSERT_EQ(l.bild.breite, 1280);
  ASSERT_EQ(l.bild.hoehe, 720);
  const std::uint8_t* mitte = l.bild.pixel + 360 * l.bild.zeilenLaenge + 640 * 4;
  EXPECT_GT(mitte[0], 0xF0);  // the white square
  const std::uint8_t* rot = l.bild.pixel + 100 * l.bild.zeilenLaenge + 100 * 4;
  EXPECT_GT(rot[2], 0xC0);
  EXPECT_LT(rot[1], 0x20);

  // A click through the portal's own devices reaches the window.
  auto& e = desktop->eingabegeraet();
  bool geklickt = false;
  for (int i = 0; i < 5 && !geklickt; ++i) {
    const auto ab = fenster.anzahl();
    e.bewegen(300 + i, 200);
    std::this_thread::sleep_for(150ms);
    e.knopf(Eingabegeraet::Knopf::links, true);
    e.knopf(Eingabegeraet::Knopf::links, false);
    geklickt = !fenster.warteAufZeile("^knopf 272 0$", 2s, ab).empty();
  }
  EXPECT_TRUE(geklickt);
  EXPECT_FALSE(fenster.warteAufZeile("^zeiger 30[0-4] 200$", 0s).empty());
}

// A token the portal no longer honours is the stale entry: the dialog shows
// again, and once the user declines it the token is forgotten.
TEST(Portal, VeralteterTokenWirdVergessen) {
  auto schluessel = secretSchluesselbund();
  ASSERT_TRUE(schluessel->schreiben(portalTokenKonto, std::string_view("0f1e2d3c-veraltet")));
  auto desktop = waylandDesktop(schluessel.get(), WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  // Remembered, not yet tried.
  EXPECT_TRUE(desktop->freigegeben());
  Person person;
  ASSERT_TRUE(person.ok());
  auto liste = std::async(std::launch::async, [&] { return desktop->bildquelle().bildschirme(); });
  ASSERT_TRUE(person.antworten(Person::Antwort::ablehnen));
  ASSERT_EQ(liste.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(liste.get().empty());
  EXPECT_FALSE(desktop->freigegeben());
  const auto gelesen = schluessel->nachsehen(portalTokenKonto);
  EXPECT_TRUE(gelesen.erreicht);
  EXPECT_FALSE(gelesen.wert);
}

// Shared for viewing only: the picture comes, input does not reach the desktop.
TEST(Portal, NurAnsehenGibtBildOhneSteuerung) {
  test::Kindprozess fenster({VOK_TESTFENSTER});
  ASSERT_FALSE(fenster.warteAufZeile("^bereit 1280 720$", 20s).empty());
  auto desktop = waylandDesktop(nullptr, WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  Person person;
  ASSERT_TRUE(person.ok());
  auto antwort = std::async(std::launch::async, [&] { return desktop->freigabeAnfragen(60s); });
  ASSERT_TRUE(person.antworten(Person::Antwort::ansehen));
  ASSERT_EQ(antwort.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(antwort.get());
  EXPECT_TRUE(desktop->freigegeben());
  EXPECT_FALSE(desktop->steuerungFreigegeben());

  auto& q = desktop->bildquelle();
  auto o = q.oeffnen(q.bildschirme().at(0));
  ASSERT_TRUE(o.lauf) << o.fehler.text;
  Aufnahmelauf::Lieferung l;
  const auto ende = Uhr::now() + 10s;
  while (l.lage != Aufnahmelauf::Lage::bild && Uhr::now() < ende) l = o.lauf->naechstes(ende);
  EXPECT_EQ(l.lage, Aufnahmelauf::Lage::bild) << l.fehler.text;

  const auto ab = fenster.anzahl();
  auto& e = desktop->eingabegeraet();
  for (int i = 0; i < 3; ++i) {
    e.bewegen(300 + i, 200);
    e.knopf(Eingabegeraet::Knopf::links, true);
    e.knopf(Eingabegeraet::Knopf::links, false);
  }
  EXPECT_TRUE(fenster.warteAufZeile("^knopf ", 1500ms, ab).empty());
}

// The window's request on Wayland: the platform asks through the desktop's
// dialog on a thread of its own, so the main loop goes on while the person
// decides; every request made meanwhile gets the dialog's answer.
TEST(Portal, AnfrageDerPlattformWartetNichtAufDenDialog) {
  auto schluessel = secretSchluesselbund();
  ASSERT_TRUE(schluessel->schreiben(portalTokenKonto, std::nullopt));
  ::setenv("VOK_BACKEND", "wayland", 1);
  ::setenv("VOK_WAYLAND", "portal", 1);
  auto plattform = linuxPlattform();
  EXPECT_EQ(plattform->bildweg(), "Wayland über das Desktop-Portal");
  EXPECT_FALSE(plattform->bildschirmFrei());
  std::promise<Freigabelage> bild, steuerung;
  plattform->freigabeAnfragen(FreigabeArt::bildschirm, [&](Freigabelage l) { bild.set_value(l); });
  plattform->freigabeAnfragen(FreigabeArt::steuerung, [&](Freigabelage l) { steuerung.set_value(l); });
  auto b = bild.get_future(), st = steuerung.get_future();
  EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);  // the dialog waits for the person
  Person person;
  ASSERT_TRUE(person.ok());
  ASSERT_TRUE(person.antworten(Person::Antwort::steuern));
  ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(st.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(b.get().frei);
  EXPECT_TRUE(st.get().frei);
  EXPECT_TRUE(plattform->bildschirmFrei());
  EXPECT_TRUE(plattform->steuerungFrei());
}

// Ending the program while the dialog shows takes the dialog away instead of
// waiting for the person (or the dialog's two minutes).
TEST(Portal, EndeWaehrendDesDialogsSchliesstIhn) {
  auto schluessel = secretSchluesselbund();
  ASSERT_TRUE(schluessel->schreiben(portalTokenKonto, std::nullopt));
  ::setenv("VOK_BACKEND", "wayland", 1);
  ::setenv("VOK_WAYLAND", "portal", 1);
  auto plattform = linuxPlattform();
  std::promise<Freigabelage> bild;
  plattform->freigabeAnfragen(FreigabeArt::bildschirm, [&](Freigabelage l) { bild.set_value(l); });
  Person person;
  ASSERT_TRUE(person.ok());
  std::optional<std::pair<int, int>> knopf;
  for (auto ende = Uhr::now() + 20s; !knopf && Uhr::now() < ende;) knopf = person.teilenKnopf();
  ASSERT_TRUE(knopf) << "no dialog";
  auto weg = std::async(std::launch::async, [&] { plattform.reset(); });
  ASSERT_EQ(weg.wait_for(20s), std::future_status::ready) << "the end waited for the dialog";
  auto b = bild.get_future();
  ASSERT_EQ(b.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(b.get().frei);
  bool zu = false;
  for (auto ende = Uhr::now() + 10s; !zu && Uhr::now() < ende;) zu = !person.teilenKnopf();
  EXPECT_TRUE(zu) << "the dialog stayed";
}
