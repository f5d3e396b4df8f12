// The CLIPBOARD selection as text. A thread "vok.ablage" owns one
// connection: it counts owner changes (XFixes) and answers other programs'
// requests while we own the clipboard. Reading uses a second connection, so
// a read never waits behind the thread, even when we are the owner.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "plattform/Zwischenablage.h"
#include "plattform/linux/x11/X11.h"
#include "plattform/linux/x11/Xcb.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;

// Atoms are valid for the whole server, so those interned on one connection also serve the other.
struct Atome {
  xcb_atom_t clipboard = 0, utf8 = 0, targets = 0, ziel = 0;
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb::Antwort<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  // None stands for a failed request; x11Zwischenablage() then gives up.
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// An unmapped window that receives selection events and properties.
xcb_window_t fenster(xcb_connection_t* c, const xcb_screen_t* s) {
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t maske = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_EVENT_MASK, &maske);
  return w;
}

class X11Zwischenablage final : public Zwischenablage {
 public:
  // Takes over weck, which the destructor closes. The thread starts last because laufen() uses the
  // windows, the event base and the length limit without further synchronisation.
  X11Zwischenablage(xcb::Offen eigen, xcb::Offen leser, Atome a, int weck)
      : eigen_(std::move(eigen)), leser_(std::move(leser)), a_(a), weck_(weck) {
    xcb_connection_t* c = eigen_.c.get();
    fenster_ = fenster(c, eigen_.bildschirm);
    fixesBasis_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
    // Besides a new owner, the loss of the owner's window or connection is reported too, so zahl_
    // also moves when the clipboard becomes ownerless.
    xcb_xfixes_select_selection_input(c, fenster_, a_.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    leserFenster_ = fenster(leser_.c.get(), leser_.bildschirm);
    xcb_flush(leser_.c.get());
    // Room for the request header in a ChangeProperty.
    hoechstLaenge_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4 - 64;
    faden_ = std::thread(&X11Zwischenablage::laufen, this);
  }

  // halt_ is set before the wake-up, so the thread sees it when poll returns; without the write it
  // could sleep for up to a second more. The join must precede closing weck_ and destroying the
  // connections, which the thread still uses.
  ~X11Zwischenablage() override {
    {
      std::lock_guard lock(sperre_);
      halt_ = true;
    }
    const std::uint64_t eins = 1;
    [[maybe_unused]] auto n = ::write(weck_, &eins, sizeof eins);
    faden_.join();
    ::close(weck_);
  }

  std::int64_t zahl() override {
    std::lock_guard lock(sperre_);
    return zahl_;
  }

  // Returns the whole text or nothing, never a shortened one: a text over hoechstens bytes, a
  // refusal, a timeout and a lost connection all give nullopt.
  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) override {
    {
      std::lock_guard lock(sperre_);
      if (besitzer_) return text_.size() <= hoechstens ? std::optional(text_) : std::nullopt;
    }
    // Taken only after sperre_ is released, so a slow owner holds up other readers but not the
    // thread or setzen().
    std::lock_guard lock(leserSperre_);
    xcb_connection_t* c = leser_.c.get();
    // An earlier read may have timed out and its answer arrived since. Old events are dropped here
    // and the old property is deleted below, so that late text is less likely to pass for this
    // answer.
    while (xcb::Antwort<xcb_generic_event_t> alt{xcb_poll_for_event(c)}) {
    }
    xcb_delete_property(c, leserFenster_, a_.ziel);
    xcb_convert_selection(c, leserFenster_, a_.clipboard, a_.utf8, a_.ziel, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto bis = Uhr::now() + frist;
    for (;;) {
      while (xcb::Antwort<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
        if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e.get());
        if (n->requestor != leserFenster_ || n->selection != a_.clipboard) continue;
        // No property means that the owner refused the conversion or that nobody owns the
        // clipboard.
        if (n->property == XCB_NONE) return std::nullopt;
        return eigenschaft(hoechstens);
      }
      const auto jetzt = Uhr::now();
      if (jetzt >= bis || xcb_connection_has_error(c) != 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(bis - jetzt).count()));
    }
  }

  // Returns the change count once our own change has been counted, so a caller can tell it from
  // later ones. If the confirmation does not come within a second, the count is returned as it
  // stands.
  std::int64_t setzen(std::string text) override {
    std::unique_lock lock(sperre_);
    text_ = std::move(text);
    besitzer_ = true;
    // Read under the same lock before the request goes out, so the confirmation cannot slip by
    // unnoticed. The wait releases the lock for ereignis() and watches eigene_, because another
    // program's change also raises zahl_.
    const std::int64_t vorher = eigene_;
    xcb_set_selection_owner(eigen_.c.get(), fenster_, a_.clipboard, XCB_CURRENT_TIME);
    xcb_flush(eigen_.c.get());
    signal_.wait_for(lock, std::chrono::seconds(1), [&] { return eigene_ > vorher || halt_; });
    return zahl_;
  }

 private:
  // The converted text on the reader's window, within the bound.
  std::optional<std::string> eigenschaft(std::size_t hoechstens) {
    xcb_connection_t* c = leser_.c.get();
    // The length is asked for in 4-byte words: for 10 bytes that is 10 / 4 + 1 = 3 words, or 12
    // bytes. A text of 11 bytes would thus arrive whole, which is why the exact length is checked
    // again below.
    const auto woerter = static_cast<std::uint32_t>(std::min<std::size_t>(hoechstens / 4 + 1, 1u << 30));
    xcb::Antwort<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, leserFenster_, a_.ziel, XCB_GET_PROPERTY_TYPE_ANY, 0, woerter), nullptr));
    // Texts sent in pieces (INCR) are larger than an owner sends at once and
    // are not read.
    if (!r || r->type != a_.utf8 || r->format != 8 || r->bytes_after != 0) return std::nullopt;
    const auto laenge = static_cast<std::size_t>(xcb_get_property_value_length(r.get()));
    if (laenge > hoechstens) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())), laenge);
  }

  void laufen() {
    pthread_setname_np(pthread_self(), "vok.ablage");
    xcb_connection_t* c = eigen_.c.get();
    for (;;) {
      {
        std::lock_guard lock(sperre_);
        if (halt_) return;
      }
      while (xcb::Antwort<xcb_generic_event_t> e{xcb_poll_for_event(c)}) ereignis(e.get());
      if (xcb_connection_has_error(c) != 0) return;
      // weck_ is written only by the destructor and never emptied: once it is readable, halt_ is
      // set and the next round ends the thread.
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {weck_, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    }
  }

  void ereignis(const xcb_generic_event_t* e) {
    const std::uint8_t typ = e->response_type & 0x7F;
    // The server assigns the extension's first event number, so this cannot be a constant case.
    if (typ == fixesBasis_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
      std::lock_guard lock(sperre_);
      // Both counters change under one lock before the waiters are notified, so setzen() sees them
      // in step.
      ++zahl_;
      if (n->owner == fenster_) ++eigene_;
      signal_.notify_all();
    } else if (typ == XCB_SELECTION_CLEAR) {
      // Another client has taken the clipboard. With besitzer_ cleared, lesen() asks the new owner
      // again instead of returning our old text.
      std::lock_guard lock(sperre_);
      besitzer_ = false;
      text_.clear();
    } else if (typ == XCB_SELECTION_REQUEST) {
      beantworten(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    }
  }

  // Serves TARGETS and UTF8_STRING; anything else is refused (property None).
  void beantworten(const xcb_selection_request_event_t& r) {
    xcb_connection_t* c = eigen_.c.get();
    xcb_selection_notify_event_t antwort{};
    antwort.response_type = XCB_SELECTION_NOTIFY;
    antwort.time = r.time;
    antwort.requestor = r.requestor;
    antwort.selection = r.selection;
    antwort.target = r.target;
    // Preset to a refusal; only a property actually written below replaces it. The notification
    // goes out either way, so the requester is not left waiting.
    antwort.property = XCB_NONE;
    // Obsolete clients name no property: the target stands in for it.
    const xcb_atom_t ziel = r.property != XCB_NONE ? r.property : r.target;
    {
      // Held until xcb_change_property has taken the text, since setzen() may replace it from
      // another thread.
      std::lock_guard lock(sperre_);
      if (besitzer_ && r.selection == a_.clipboard && r.owner == fenster_) {
        if (r.target == a_.targets) {
          const xcb_atom_t liste[] = {a_.targets, a_.utf8};
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, ziel, XCB_ATOM_ATOM, 32, 2, liste);
          antwort.property = ziel;
        } else if (r.target == a_.utf8 && text_.size() <= hoechstLaenge_) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, ziel, a_.utf8, 8,
                              static_cast<std::uint32_t>(text_.size()), text_.data());
          antwort.property = ziel;
        }
      }
    }
    // Sent after the property, so the data is there when the requester learns of it. An empty
    // event mask delivers it to the client that created the window.
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&antwort));
    xcb_flush(c);
  }

  xcb::Offen eigen_;  // the thread's connection: owner window and counter
  xcb::Offen leser_;  // used by lesen() under leserSperre_
  Atome a_;
  int weck_;
  xcb_window_t fenster_ = 0, leserFenster_ = 0;
  std::uint8_t fixesBasis_ = 0;
  // Longest text in bytes that goes out in one request. A maximum of 65535 four-byte units gives
  // 65535 * 4 - 64 = 262076; beantworten() refuses anything longer.
  std::size_t hoechstLaenge_ = 0;

  std::mutex sperre_;  // guards the fields below
  std::condition_variable signal_;
  std::int64_t zahl_ = 0;
  std::int64_t eigene_ = 0;  // owner changes to our own window
  // Set by setzen() before the server confirms, so requests can be served at once; cleared when
  // ereignis() sees the selection lost.
  bool besitzer_ = false;
  std::string text_;
  bool halt_ = false;

  std::mutex leserSperre_;
  std::thread faden_;
};

}  // namespace

std::unique_ptr<Zwischenablage> x11Zwischenablage(const char* display) {
  auto eigen = xcb::oeffnen(display);
  auto leser = xcb::oeffnen(display);
  if (!eigen.c || !leser.c) return nullptr;
  xcb_connection_t* c = eigen.c.get();
  // XFixes expects the version exchange before its other requests, so it happens here, ahead of
  // the constructor's event selection.
  xcb::Antwort<xcb_xfixes_query_version_reply_t> v(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
  if (!v || v->major_version < 1) return nullptr;
  Atome a{atom(c, "CLIPBOARD"), atom(c, "UTF8_STRING"), atom(c, "TARGETS"), atom(c, "VOK_ABLAGE")};
  if (a.clipboard == XCB_NONE || a.utf8 == XCB_NONE || a.targets == XCB_NONE || a.ziel == XCB_NONE)
    return nullptr;
  // Created last, so none of the earlier returns has a descriptor to close.
  const int weck = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (weck < 0) return nullptr;
  return std::make_unique<X11Zwischenablage>(std::move(eigen), std::move(leser), a, weck);
}

}  // namespace vok
