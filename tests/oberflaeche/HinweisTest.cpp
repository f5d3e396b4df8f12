// The notice panel: buttons, duration, replacement, order of close and action.

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QScreen>

#include <cstring>

#include "Fenster.h"
#include "oberflaeche/Hinweis.h"

using namespace vok;
using namespace vok::test;
using namespace std::chrono_literals;

namespace {

// _NET_WM_DESKTOP of the window as the X server holds it; 0 when unset.
std::uint32_t arbeitsflaeche(QWindow* w) {
  // The value is read from the X server itself, not from Qt. The connection belongs to Qt, so it
  // is used here but not closed.
  auto* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  // 15 is the length of the atom's name, which xcb takes without a terminator. Each reply call
  // waits for the server's answer.
  auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "_NET_WM_DESKTOP"), nullptr);
  // Asks for one 32-bit unit of type CARDINAL from offset 0. A property that is unset or has
  // another type comes back with no value bytes.
  auto* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, static_cast<xcb_window_t>(w->winId()), a->atom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr);
  std::uint32_t wert = 0;
  // Only a full four-byte value is copied; otherwise the result stays 0, which a window on the
  // first desktop would give too.
  if (r != nullptr && xcb_get_property_value_length(r) == 4) std::memcpy(&wert, xcb_get_property_value(r), 4);
  // xcb hands both replies over to the caller, which frees them with free; a null reply is fine
  // there.
  std::free(r);
  std::free(a);
  return wert;
}

class Hinweise : public Fenster {
 protected:
  Hinweis& hinweis() { return oberflaeche->hinweis(); }
  // The labels come in button order 0, 1, 2 because each name is searched separately. Without a
  // panel the list is empty.
  QStringList knoepfe() {
    QStringList l;
    if (auto* p = hinweis().panel())
      for (auto* k : alle(p, "hinweisKnopf0") + alle(p, "hinweisKnopf1") + alle(p, "hinweisKnopf2"))
        l << text(k);
    return l;
  }
  // False both when no panel is up and when the panel hides its button row.
  bool knopfReihe() {
    auto* p = hinweis().panel();
    return p != nullptr && sichtbar(finde(p, "hinweisKnoepfe"));
  }
};

}  // namespace

TEST_F(Hinweise, MitDauerOhneKnoepfeVerschwindetVonSelbst) {
  hinweis().zeigen("Freigabe erkannt", "Text", "checkmark.shield", {}, 300ms);
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  auto* p = hinweis().panel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p));
  EXPECT_FALSE(knopfReihe());
  EXPECT_EQ(text(finde(p, "hinweisTitel")), "Freigabe erkannt");
  // Top centre of the primary screen, 24 below its top, 460 wide, never taking focus.
  const QRect schirm = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(p->width(), 460);
  // Half of 460 is 230. On an available area from x 0 to 1279 the centre is 639, so the panel
  // starts at 409.
  EXPECT_EQ(p->x(), schirm.center().x() - 230);
  EXPECT_EQ(p->y(), schirm.top() + 24);
  EXPECT_TRUE(p->flags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(p->flags() & Qt::WindowStaysOnTopHint);
  // All bits set is the window manager convention for a window shown on every desktop.
  EXPECT_EQ(arbeitsflaeche(p), 0xFFFFFFFFu);
  EXPECT_TRUE(warteBis([&] { return hinweis().panel() == nullptr; }, 3s));
}

TEST_F(Hinweise, OhneDauerEndetImmerMitSchliessen) {
  hinweis().zeigen("T", "x", "rectangle.slash", {});
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  EXPECT_EQ(knoepfe(), QStringList{"Schließen"});
  hinweis().zeigen("T", "x", "rectangle.slash", {HinweisKnopf{"Neu starten", "tipp", true, {}}});
  // The one-button panel may still be up right after the call, so the wait is for two buttons and
  // not just for a panel.
  ASSERT_TRUE(warteBis([&] { return knoepfe().size() == 2; }));
  EXPECT_EQ(knoepfe(), (QStringList{"Neu starten", "Schließen"}));
  // The notice's own button has index 0, so the closing button moves to index 1.
  klicken(hinweis().panel(), finde(hinweis().panel(), "hinweisKnopf1"));
  EXPECT_TRUE(warteBis([&] { return hinweis().panel() == nullptr; }));
}

TEST_F(Hinweise, NeuerErsetztAltenUndDessenZeitgeber) {
  hinweis().zeigen("Erster", "x", "checkmark.shield", {}, 200ms);
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  // A QPointer turns null when the window is deleted, so the old panel can be checked whether it
  // was destroyed or only hidden.
  QPointer<QQuickWindow> erster = hinweis().panel();
  hinweis().zeigen("Zweiter", "x", "exclamationmark.shield", {});
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != erster.data(); }));
  EXPECT_TRUE(warteBis([&] { return erster.isNull() || !erster->isVisible(); }));
  // 500 ms is well past the first notice's 200 ms: a timer still running for it would have closed
  // the second one by now.
  QTest::qWait(500);
  ASSERT_NE(hinweis().panel(), nullptr);
  EXPECT_EQ(text(finde(hinweis().panel(), "hinweisTitel")), "Zweiter");
}

TEST_F(Hinweise, KnopfSchliesstVorSeinerAktion) {
  bool warZu = false;
  hinweis().zeigen("Erster", "x", "exclamationmark.shield",
                   {HinweisKnopf{"Weiter", "", true, [&] {
                                   // Recorded inside the action, before the next notice opens;
                                   // afterwards a panel exists again and the order could no longer
                                   // be seen.
                                   warZu = hinweis().panel() == nullptr;
                                   // An action may open the next notice.
                                   hinweis().zeigen("Folge", "y", "checkmark.shield", {});
                                 }}});
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(hinweis().panel()));
  klicken(hinweis().panel(), finde(hinweis().panel(), "hinweisKnopf0"));
  // Read without waiting, so the action must have run by the time the click helper returns.
  EXPECT_TRUE(warZu);
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  EXPECT_EQ(text(finde(hinweis().panel(), "hinweisTitel")), "Folge");
}

TEST_F(Hinweise, AusAnderemFadenUndSchwarzbild) {
  // The GUI thread is blocked in join meanwhile, so showing a notice from another thread must not
  // wait for the GUI thread.
  std::thread([&] { hinweis().zeigen("Vom Faden", "<b>x</b>", "checkmark.shield", {}, 5s); }).join();
  ASSERT_TRUE(warteBis([&] { return hinweis().panel() != nullptr; }));
  EXPECT_EQ(text(finde(hinweis().panel(), "hinweisText")), "<b>x</b>");
  dienst->schwarzbildErkannt();
  // The notice from the thread lasts 5 s and may still be up, so the wait is for the new title.
  ASSERT_TRUE(
      warteBis([&] { return text(finde(hinweis().panel(), "hinweisTitel")) == "Nur schwarzes Bild"; }));
  // Its one button restarts the program.
  EXPECT_EQ(knoepfe(), (QStringList{"Neu starten", "Schließen"}));
  klicken(hinweis().panel(), finde(hinweis().panel(), "hinweisKnopf0"));
  EXPECT_TRUE(warteBis([&] { return neustarts == 1; }));
}
