// The clipboard against a real Xvfb, with a second plain xcb client as the
// other program.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Xvfb.h"
#include "plattform/linux/x11/X11.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// Another program: owns CLIPBOARD with a text, or reads it.
class Programm {
 public:
  explicit Programm(const char* display) {
    int nr = 0;
    c_ = xcb_connect(display, &nr);
    s_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    w_ = xcb_generate_id(c_);
    // The window is never mapped; it only gives this client an identity, as selection owner in
    // besitzen() and as the requestor whose property receives the data in lesen().
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, s_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s_->root_visual, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    targets_ = atom("TARGETS");
  }
  ~Programm() {
    // The thread uses c_, so it has to be stopped and joined before the disconnect. A client that
    // only reads has no thread, hence the joinable() check.
    halt_ = true;
    if (diener_.joinable()) diener_.join();
    xcb_disconnect(c_);
  }

  // Takes the clipboard; answers requests with `text` unless `stumm`.
  void besitzen(std::string text, bool stumm = false) {
    xcb_set_selection_owner(c_, w_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    // Call this at most once per object: assigning to a thread that is still joinable terminates
    // the process. The thread also drains the connection's event queue, so lesen() on the same
    // object could lose its notification to it.
    diener_ = std::thread([this, text = std::move(text), stumm] {
      while (!halt_) {
        xcb_generic_event_t* e = xcb_poll_for_event(c_);
        if (e == nullptr) {
          std::this_thread::sleep_for(2ms);
          continue;
        }
        // The mask drops the top bit, which marks events sent by another client. A silent owner
        // still takes and frees its events, it just never answers.
        if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST && !stumm) {
          const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
          xcb_selection_notify_event_t a{};
          a.response_type = XCB_SELECTION_NOTIFY;
          a.time = r->time, a.requestor = r->requestor, a.selection = r->selection, a.target = r->target;
          a.property = r->property;
          // The data must be in the property before the notification goes out, because the
          // requestor reads it on arrival. Whatever target was asked for, the answer is typed
          // UTF8_STRING.
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8_, 8,
                              static_cast<std::uint32_t>(text.size()), text.data());
          xcb_send_event(c_, 0, r->requestor, 0, reinterpret_cast<const char*>(&a));
          xcb_flush(c_);
        }
        free(e);
      }
    });
  }

  // The clipboard converted to `ziel`: the property's type and bytes.
  std::pair<xcb_atom_t, std::string> lesen(const char* ziel) {
    const xcb_atom_t z = atom(ziel), eigenschaft = atom("TEST_ZIEL");
    xcb_convert_selection(c_, w_, clipboard_, z, eigenschaft, XCB_CURRENT_TIME);
    xcb_flush(c_);
    const auto bis = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < bis) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (e == nullptr) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const bool fertig = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
      const bool leer = fertig && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE;
      free(e);
      if (leer) return {XCB_NONE, ""};
      if (!fertig) continue;
      // The 1 deletes the property once it is read completely, so a later call cannot pick up old
      // data. The length limit counts 4-byte units, so 1 << 20 allows 4 MiB.
      auto* r = xcb_get_property_reply(
          c_, xcb_get_property(c_, 1, w_, eigenschaft, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
      // The value length is in bytes whatever the format.
      std::pair<xcb_atom_t, std::string> ergebnis{
          r->type, std::string(static_cast<const char*>(xcb_get_property_value(r)),
                               static_cast<std::size_t>(xcb_get_property_value_length(r)))};
      free(r);
      return ergebnis;
    }
    // A refusal also has type XCB_NONE but an empty text; "zeit" tells a timeout apart from it.
    return {XCB_NONE, "zeit"};
  }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* s_;
  xcb_window_t w_;
  xcb_atom_t clipboard_, utf8_, targets_;
  std::atomic<bool> halt_{false};
  std::thread diener_;
};

// Waits until the counter passed `alt`.
std::int64_t neueZahl(Zwischenablage& z, std::int64_t alt) {
  // Gives up after about 300 * 5 ms = 1.5 s and returns the unchanged count, so a missing change
  // fails in the caller's comparison.
  for (int i = 0; i < 300 && z.zahl() == alt; ++i) std::this_thread::sleep_for(5ms);
  return z.zahl();
}

class X11AblageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ablage = x11Zwischenablage(x.name());
    ASSERT_TRUE(ablage);
  }
  // Declared before ablage, so the clipboard is destroyed while its server still exists.
  test::Xvfb x{320, 200};
  std::unique_ptr<Zwischenablage> ablage;
};

TEST_F(X11AblageTest, FremdenTextLesen) {
  EXPECT_EQ(ablage->lesen(1000, 500ms), std::nullopt);  // nobody owns the clipboard
  const auto vorher = ablage->zahl();
  Programm p(x.name());
  p.besitzen("Grüße\nzweite Zeile");
  EXPECT_EQ(neueZahl(*ablage, vorher), vorher + 1);
  EXPECT_EQ(ablage->lesen(1000, 2s), "Grüße\nzweite Zeile");
  // The text has 20 bytes in UTF-8; exceeding the bound gives no text at all, not a shortened one.
  EXPECT_EQ(ablage->lesen(5, 2s), std::nullopt);  // longer than the bound
}

TEST_F(X11AblageTest, StummerBesitzerLaeuftInDieFrist) {
  Programm p(x.name());
  p.besitzen("nie", true);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ablage->lesen(1000, 300ms), std::nullopt);
  // Far above the 300 ms allowed, so a slow machine passes but a read that keeps waiting for the
  // owner does not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(X11AblageTest, TextDesHelfersAnbieten) {
  Programm p(x.name());
  const auto zahl = ablage->setzen("vom Helfer ✓");
  EXPECT_EQ(ablage->zahl(), zahl);  // our own change is already counted
  // Leaves time for a late ownership event from setzen(), which must not be counted a second time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ablage->zahl(), zahl);
  EXPECT_EQ(p.lesen("UTF8_STRING"), std::make_pair(p.atom("UTF8_STRING"), std::string("vom Helfer ✓")));
  const auto ziele = p.lesen("TARGETS");
  EXPECT_EQ(ziele.first, XCB_ATOM_ATOM);
  // Two atoms of 4 bytes each, so 8 bytes; which targets they name is not checked.
  EXPECT_EQ(ziele.second.size(), 2 * sizeof(xcb_atom_t));
  EXPECT_EQ(p.lesen("image/png").first, static_cast<xcb_atom_t>(XCB_NONE));  // refused
  EXPECT_EQ(ablage->lesen(1000, 1s), "vom Helfer ✓");

  // Another program takes over: our text is gone and the counter moves.
  Programm q(x.name());
  q.besitzen("neu");
  EXPECT_EQ(neueZahl(*ablage, zahl), zahl + 1);
  EXPECT_EQ(ablage->lesen(1000, 2s), "neu");
}

}  // namespace
}  // namespace vok
