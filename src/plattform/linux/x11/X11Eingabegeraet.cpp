// Injection through XTest on one connection; the local-motion watcher reads
// XInput 2 raw motion on a connection of its own.

#include <poll.h>
#include <unistd.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "basis/Wecker.h"
#include "plattform/linux/x11/X11.h"
#include "plattform/linux/x11/X11Abfragen.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;

constexpr int evdevNachX = 8;  // X keycode = evdev code + 8

class X11Bewegungsmelder final : public Bewegungsmelder {
 public:
  X11Bewegungsmelder(xcb::Offen offen, std::set<std::uint16_t> xtest)
      : offen_(std::move(offen)), xtest_(std::move(xtest)) {
    // The server assigns the major opcode, and generic events carry it so that warten() can tell
    // XInput's from another extension's. The pointer is not checked here: bewegungsmelder() has
    // already made sure the extension is present.
    opcode_ = xcb_get_extension_data(offen_.c.get(), &xcb_input_id)->major_opcode;
  }
  bool bereit() const { return weck_.gueltig(); }

  Meldung warten(Uhr::time_point bis) override {
    xcb_connection_t* c = offen_.c.get();
    for (;;) {
      bool lokal = false;
      // The queue is emptied before the poll, since xcb may already have read events off the
      // socket and poll would then sleep although they are waiting.
      while (xcb::Antwort<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
        if ((e->response_type & 0x7F) != XCB_GE_GENERIC) continue;
        const auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(e.get());
        if (g->extension != opcode_ || g->event_type != XCB_INPUT_RAW_MOTION) continue;
        const auto* r = reinterpret_cast<const xcb_input_raw_motion_event_t*>(e.get());
        // Our own injection arrives through an XTEST device.
        if (xtest_.count(r->sourceid) == 0) lokal = true;
      }
      // xcb_poll_for_event returns null both for an empty queue and for a broken connection, so
      // the two are told apart here.
      if (xcb_connection_has_error(c) != 0) return Meldung::verloren;
      if (lokal) return Meldung::bewegung;
      const auto jetzt = Uhr::now();
      if (jetzt >= bis) return Meldung::nichts;
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {weck_.fd(), POLLIN, 0}};
      // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would give 0 and spin
      // until the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(bis - jetzt).count();
      // A long wait is cut into steps of at most one second, which also keeps the value within
      // int. After EINTR the revents are still 0 and the loop simply goes round again.
      if (::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 1000))) < 0 && errno != EINTR) {
        return Meldung::verloren;
      }
      if (fds[1].revents & POLLIN) {
        // Emptied before returning, or the next warten() would find the descriptor readable and
        // return at once.
        weck_.leeren();
        return Meldung::nichts;
      }
    }
  }

  void aufwecken() override { weck_.wecken(); }

 private:
  xcb::Offen offen_;
  std::set<std::uint16_t> xtest_;
  Wecker weck_;
  std::uint8_t opcode_ = 0;
};

class X11Eingabegeraet final : public Eingabegeraet {
 public:
  X11Eingabegeraet(xcb::Offen offen, std::string display)
      : offen_(std::move(offen)), display_(std::move(display)) {}
  // Per-key repetition is a setting of the server and outlives this connection, so keys still held
  // at the end get it back here. The flush sends the buffered requests before offen_ closes.
  ~X11Eingabegeraet() override {
    std::lock_guard lock(sperre_);
    for (const auto code : ohneWiederholung_) wiederholung(code, true);
    xcb_flush(offen_.c.get());
  }

  // The protocol carries 16-bit coordinates: 40000 is clamped to 32767, where a bare cast would
  // wrap to -25536. Detail 0 makes the motion absolute.
  void bewegen(int x, int y) override {
    senden(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(std::clamp(x, -32768, 32767)),
           static_cast<std::int16_t>(std::clamp(y, -32768, 32767)));
  }

  void knopf(Knopf k, bool runter) override {
    const std::uint8_t nummer = k == Knopf::links ? 1 : k == Knopf::mitte ? 2 : 3;
    senden(runter ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, nummer);
  }

  void rad(int rastungen) override {
    // Buttons 4 and 5 are the vertical wheel: one press and release per notch.
    const std::uint8_t nummer = rastungen > 0 ? 4 : 5;
    // -3 gives three press and release pairs of button 5, and 0 sends nothing. The lock is taken
    // per event, so calls from other threads may fall between them.
    for (int i = 0; i < std::abs(rastungen); ++i) {
      senden(XCB_BUTTON_PRESS, nummer);
      senden(XCB_BUTTON_RELEASE, nummer);
    }
  }

  void taste(int evdev, bool runter) override {
    const int code = evdev + evdevNachX;
    // Evdev code 30 becomes keycode 38. Codes outside 8 to 255 are dropped before the cast to
    // eight bits, which would turn 256 into 0.
    if (code < 8 || code > 255) return;
    const auto k = static_cast<std::uint8_t>(code);
    std::lock_guard lock(sperre_);
    // The server would repeat a key we hold until its release arrives, so a
    // release delayed by the network types runaway characters: repetition is
    // off for that key while we hold it (the helper's own keyboard repeats).
    if (runter && !ohneWiederholung_.contains(k) && wiederholt(k)) {
      // Switched off before the press goes out, so that the key never starts repeating. Only keys
      // that did repeat enter the set; a key whose repetition was already off is therefore not
      // switched on at release.
      wiederholung(k, false);
      ohneWiederholung_.insert(k);
    }
    sendenGesperrt(runter ? XCB_KEY_PRESS : XCB_KEY_RELEASE, k);
    // Repetition returns only after the release is queued, and only for a key this object switched
    // off.
    if (!runter && ohneWiederholung_.erase(k) > 0) wiederholung(k, true);
    xcb_flush(offen_.c.get());
  }

  std::optional<std::pair<int, int>> zeigerOrt() override {
    std::lock_guard lock(sperre_);
    xcb_connection_t* c = offen_.c.get();
    xcb::Antwort<xcb_query_pointer_reply_t> ort(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, offen_.bildschirm->root), nullptr));
    if (!ort) return std::nullopt;
    return std::pair<int, int>{ort->root_x, ort->root_y};
  }

  std::optional<Bildschirm> hauptBildschirm() override {
    std::lock_guard lock(sperre_);
    for (auto& b : xcb::monitore(offen_.c.get(), offen_.bildschirm)) {
      if (b.haupt) return b;
    }
    return std::nullopt;
  }

  // Gives the watcher a connection of its own, so its long waits neither hold sperre_ nor take
  // events from this one. Returns null when any step of the setup fails.
  std::unique_ptr<Bewegungsmelder> bewegungsmelder() override {
    auto offen = xcb::oeffnen(display_.empty() ? nullptr : display_.c_str());
    if (!offen.c) return nullptr;
    xcb_connection_t* c = offen.c.get();
    const auto* e = xcb_get_extension_data(c, &xcb_input_id);
    if (e == nullptr || e->present == 0) return nullptr;
    xcb::Antwort<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!v || v->major_version < 2) return nullptr;

    std::set<std::uint16_t> xtest;
    xcb::Antwort<xcb_input_xi_query_device_reply_t> geraete(
        xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!geraete) return nullptr;
    for (auto it = xcb_input_xi_query_device_infos_iterator(geraete.get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
      // The name in the reply has no terminating NUL, so its length must come from the reply.
      // "Virtual core XTEST pointer" matches by its ending, and its id is later compared with the
      // sourceid of each raw motion.
      const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                  static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
      if (name.ends_with("XTEST pointer")) xtest.insert(it.data->deviceid);
    }

    // The request expects the mask words directly behind the header; the 1 says that one 32-bit
    // word follows.
    struct {
      xcb_input_event_mask_t kopf;
      std::uint32_t maske;
    } auswahl{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    // The checked form waits for the server's verdict, so a refused selection shows up here. Null
    // means success.
    xcb::Antwort<xcb_generic_error_t> fehler(xcb_request_check(
        c, xcb_input_xi_select_events_checked(c, offen.bildschirm->root, 1, &auswahl.kopf)));
    if (fehler) return nullptr;
    auto melder = std::make_unique<X11Bewegungsmelder>(std::move(offen), std::move(xtest));
    if (!melder->bereit()) return nullptr;
    return melder;
  }

 private:
  void senden(std::uint8_t typ, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    std::lock_guard lock(sperre_);
    sendenGesperrt(typ, detail, x, y);
    xcb_flush(offen_.c.get());
  }

  // Expects sperre_ to be held and leaves the flush to the caller. taste() needs this form because
  // it already holds the mutex, which cannot be locked twice. Only motion names a root window.
  void sendenGesperrt(std::uint8_t typ, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
    xcb_test_fake_input(offen_.c.get(), typ, detail, XCB_CURRENT_TIME,
                        typ == XCB_MOTION_NOTIFY ? offen_.bildschirm->root : XCB_NONE, x, y, 0);
  }

  // Whether the server auto-repeats this key now.
  bool wiederholt(std::uint8_t code) {
    xcb_connection_t* c = offen_.c.get();
    xcb::Antwort<xcb_get_keyboard_control_reply_t> r(
        xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr));
    // One bit per keycode: 38 is bit 6 of byte 4. Without a reply the answer is false, and taste()
    // leaves the key's repetition alone.
    return r && r->global_auto_repeat != XCB_AUTO_REPEAT_MODE_OFF &&
           (r->auto_repeats[code / 8] & (1U << (code % 8))) != 0;
  }

  void wiederholung(std::uint8_t code, bool an) {
    // The values must stand in the order of their mask bits, key before mode. Without the key the
    // mode would apply to the whole keyboard.
    const std::uint32_t werte[] = {code, an ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF};
    xcb_change_keyboard_control(offen_.c.get(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, werte);
  }

  std::mutex sperre_;                        // the connection is shared by the posting and the query methods
  std::set<std::uint8_t> ohneWiederholung_;  // keys held whose repetition we switched off
  xcb::Offen offen_;
  std::string display_;
};

}  // namespace

std::unique_ptr<Eingabegeraet> x11Eingabegeraet(const char* display) {
  auto offen = xcb::oeffnen(display);
  if (!offen.c || !xcb::xtestDa(offen.c.get())) return nullptr;
  return std::make_unique<X11Eingabegeraet>(std::move(offen), display != nullptr ? display : "");
}

}  // namespace vok
