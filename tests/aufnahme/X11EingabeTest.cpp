// Input injection and the local-motion watcher against a real Xvfb.

#include <gtest/gtest.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstring>
#include <thread>

#include "Fenster.h"
#include "plattform/linux/x11/X11.h"
#include "sitzung/Eingabe.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using E = test::Fenster::Ereignis;

// X keycodes of the default evdev keymap (evdev + 8).
constexpr std::uint8_t controlL = 37, superL = 133, tasteC = 54, tasteA = 38, eingabeTaste = 36;

class X11EingabeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    fenster = std::make_unique<test::Fenster>(x.name());
    geraet = x11Eingabegeraet(x.name());
    ASSERT_TRUE(geraet);
    eingabe = std::make_unique<Eingabe>(*geraet);
  }

  // Typ and detail of the events, e.g. "K54" for a key press of keycode 54.
  static std::string kurz(const std::vector<E>& liste) {
    std::string s;
    for (const auto& e : liste) {
      const char* t = e.typ == XCB_KEY_PRESS      ? "K"
                      : e.typ == XCB_KEY_RELEASE  ? "k"
                      : e.typ == XCB_BUTTON_PRESS ? "B"
                                                  : "b";
      s += t + std::to_string(e.detail) + " ";
    }
    return s;
  }

  test::Xvfb x{800, 600};
  std::unique_ptr<test::Fenster> fenster;
  std::unique_ptr<Eingabegeraet> geraet;
  std::unique_ptr<Eingabe> eingabe;
};

TEST_F(X11EingabeTest, ZeigerFolgtDenBewegungen) {
  const struct {
    int x, y, ex, ey;
  } faelle[] = {{0, 0, 0, 0}, {32768, 32768, 400, 300}, {65535, 65535, 799, 599}, {6553, 58982, 79, 540}};
  for (const auto& f : faelle) {
    eingabe->maus(f.x, f.y, 0, 0);
    EXPECT_EQ(geraet->zeigerOrt(), std::make_pair(f.ex, f.ey)) << f.x << "," << f.y;
  }
}

TEST_F(X11EingabeTest, KlicksErreichenDasFensterAmOrt) {
  eingabe->maus(16384, 16384, 1, 0);
  eingabe->maus(16384, 16384, 2, 0);
  eingabe->maus(16384, 16384, 1, 0);  // within the double-click time
  eingabe->maus(16384, 16384, 2, 0);
  eingabe->maus(49152, 49152, 3, 0);
  eingabe->maus(49152, 49152, 4, 0);
  eingabe->maus(0, 0, 7, 120);   // one notch up
  eingabe->maus(0, 0, 7, -240);  // two notches down
  const auto ev = fenster->sammeln(12);
  EXPECT_EQ(kurz(ev), "B1 b1 B1 b1 B3 b3 B4 b4 B5 b5 B5 b5 ");
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(ev[0].x, 200);
  EXPECT_EQ(ev[0].y, 150);
  EXPECT_EQ(ev[4].x, 600);
  EXPECT_LT(ev[2].zeit - ev[0].zeit, 450u);  // the window sees a double click
  EXPECT_EQ(eingabe->klickZahl(), 2);
}

TEST_F(X11EingabeTest, StrgCWirdControlC) {
  eingabe->taste(17, true);
  eingabe->taste('C', true);
  eingabe->taste('C', false);
  eingabe->taste(17, false);
  eingabe->taste(91, true);  // Windows key alone: nothing (it would open the launcher)
  eingabe->taste(91, false);
  eingabe->taste(91, true);  // Windows+E: Super with the E
  eingabe->taste('E', true);
  eingabe->taste('E', false);
  eingabe->taste(91, false);
  eingabe->taste(144, true);  // Num Lock: not in the table
  const auto ev = fenster->sammeln(8);
  EXPECT_EQ(kurz(ev), "K" + std::to_string(controlL) + " K" + std::to_string(tasteC) + " k" +
                          std::to_string(tasteC) + " k" + std::to_string(controlL) + " K" +
                          std::to_string(superL) + " K26 k26 k" + std::to_string(superL) + " ");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_TRUE(ev[1].zustand & XCB_MOD_MASK_CONTROL);
  EXPECT_TRUE(fenster->sammeln(1).empty());
}

TEST_F(X11EingabeTest, LoslassenBeendetGehalteneKnoepfeUndTasten) {
  eingabe->maus(0, 0, 1, 0);
  eingabe->taste(17, true);
  eingabe->taste('A', true);
  eingabe->taste(13, true);
  ASSERT_EQ(fenster->sammeln(4).size(), 4u);
  eingabe->loslassen();
  const auto ev = fenster->sammeln(4);
  EXPECT_EQ(kurz(ev), "b1 k" + std::to_string(eingabeTaste) + " k" + std::to_string(tasteA) + " k" +
                          std::to_string(controlL) + " ");
  // Nothing is still down on the server.
  xcb_connection_t* c = fenster->c();
  auto* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  ASSERT_TRUE(r);
  for (const auto code : {tasteA, eingabeTaste, controlL})
    EXPECT_FALSE(r->keys[code / 8] & (1 << (code % 8))) << int(code);
  free(r);
}

TEST_F(X11EingabeTest, GehalteneTasteWiederholtSichNicht) {
  xcb_connection_t* c = fenster->c();
  auto wiederholt = [c] {
    auto* r = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
    const bool an = r != nullptr && (r->auto_repeats[tasteA / 8] & (1 << (tasteA % 8))) != 0;
    free(r);
    return an;
  };
  ASSERT_TRUE(wiederholt());
  // Held longer than the server's repeat delay: a delayed release must not type "aaaa".
  eingabe->taste('A', true);
  std::this_thread::sleep_for(1200ms);
  eingabe->taste('A', false);
  EXPECT_EQ(kurz(fenster->sammeln(10)), "K" + std::to_string(tasteA) + " k" + std::to_string(tasteA) + " ");
  EXPECT_TRUE(wiederholt());
  // The same when the session ends with the key still down. The device's
  // requests travel on its own connection: give the server a moment.
  auto bald = [&](bool soll) {
    for (int i = 0; i < 100 && wiederholt() != soll; ++i) std::this_thread::sleep_for(10ms);
    return wiederholt();
  };
  eingabe->taste('A', true);
  EXPECT_FALSE(bald(false));
  eingabe->loslassen();
  EXPECT_TRUE(bald(true));
}

// Adds a second master pointer on `c` and makes it this client's pointer, so
// its XTest input comes from a device the watcher did not know at its start.
bool fremderZeiger(xcb_connection_t* c) {
  struct {
    xcb_input_add_master_t kopf;
    char name[8];
  } neu{};
  neu.kopf.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
  neu.kopf.len = sizeof neu / 4;
  neu.kopf.name_len = 5;
  neu.kopf.send_core = 1;
  neu.kopf.enable = 1;
  std::memcpy(neu.name, "fremd", 5);
  free(xcb_request_check(c, xcb_input_xi_change_hierarchy_checked(
                                c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(&neu))));
  auto* g =
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL_MASTER), nullptr);
  if (g == nullptr) return false;
  bool ok = false;
  for (auto it = xcb_input_xi_query_device_infos_iterator(g); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    const std::string name(xcb_input_xi_device_info_name(it.data),
                           static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (name == "fremd pointer") {
      free(xcb_request_check(c, xcb_input_xi_set_client_pointer_checked(c, XCB_NONE, it.data->deviceid)));
      ok = true;
    }
  }
  free(g);
  return ok;
}

TEST_F(X11EingabeTest, WaechterUnterscheidetEigeneVonFremderBewegung) {
  eingabe->beobachten(true);
  ASSERT_TRUE(eingabe->wache().laeuft());
  // Our own moves never count as local movement.
  for (int i = 0; i < 10; ++i) eingabe->maus(i * 3000, 1000, 0, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(eingabe->wache().kuerzlichBewegt());

  xcb_connection_t* c = fenster->c();
  ASSERT_TRUE(fremderZeiger(c));
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, s->root, 50, 60, 0);
  xcb_flush(c);
  bool bewegt = false;
  for (int i = 0; i < 200 && !bewegt; ++i, std::this_thread::sleep_for(5ms))
    bewegt = eingabe->wache().kuerzlichBewegt();
  EXPECT_TRUE(bewegt);
  // The helper's plain move gives way; its press does not.
  const auto vorher = geraet->zeigerOrt();
  eingabe->maus(65535, 65535, 0, 0);
  EXPECT_EQ(geraet->zeigerOrt(), vorher);
  eingabe->beobachten(false);
  EXPECT_FALSE(eingabe->wache().laeuft());
}

TEST(X11Eingabe, OhneServerKeinGeraet) {
  EXPECT_EQ(x11Eingabegeraet(":987654"), nullptr);
}

}  // namespace
}  // namespace vok
