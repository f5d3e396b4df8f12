/*
 * Speaks the X selection protocol over raw xcb, as an owner or as a requestor. As owner,
 * besitzen() takes the selection and starts a thread in which bedienen() passes requests to
 * anfrage() and property deletions to stueck(), which sends the next INCR piece. As requestor,
 * anfordern() polls the same connection itself, so the two roles must not run on one object at
 * once. The serving fields have no lock: besitzen() joins the old thread before it changes them.
 */
#include "Fremdklient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vok::test {

namespace {
using Uhr = std::chrono::steady_clock;
constexpr std::size_t stueckGroesse = 64 * 1024;

// Frees a reply when the scope ends, early returns included; xcb allocates replies with malloc,
// and free accepts the null of a failed one.
template <class T>
struct Frei {
  T* p;
  ~Frei() { std::free(p); }
};
}  // namespace

Fremdklient::Fremdklient(const char* display) {
  c_ = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c_) != 0) return;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  fenster_ = xcb_generate_id(c_);
  const std::uint32_t maske = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, fenster_, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &maske);
  clipboard_ = atom("CLIPBOARD");
  utf8_ = atom("UTF8_STRING");
  targets_ = atom("TARGETS");
  incr_ = atom("INCR");
}

Fremdklient::~Fremdklient() {
  trennen();
}

xcb_atom_t Fremdklient::atom(std::string_view n) {
  Frei<xcb_intern_atom_reply_t> a{xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(n.size()), n.data()), nullptr)};
  return a.p != nullptr ? a.p->atom : XCB_NONE;
}

std::string Fremdklient::name(xcb_atom_t a) {
  Frei<xcb_get_atom_name_reply_t> n{xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr)};
  if (n.p == nullptr) return {};
  return std::string(xcb_get_atom_name_name(n.p),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(n.p)));
}

void Fremdklient::besitzen(Art art, std::string daten, std::string spaeter) {
  anhalten();
  art_ = art;
  daten_ = std::move(daten);
  spaeter_ = std::move(spaeter);
  anfragen_ = 0;
  incrLaeuft_ = false;
  xcb_set_selection_owner(c_, fenster_, clipboard_, XCB_CURRENT_TIME);
  // The content of the reply does not matter: the server handles a client's requests in order, so
  // its arrival proves that the ownership request before it has been processed.
  std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
  // stumm gets no thread, so requests stay unread and the requestor runs into its own limit.
  if (art != Art::stumm) faden_ = std::thread([this] { bedienen(); });
}

// halt_ is cleared after the join so that the next besitzen() can start a thread. The join may
// take over a second when anfrage() is in its 1.2 s sleep.
void Fremdklient::anhalten() {
  halt_ = true;
  if (faden_.joinable()) faden_.join();
  halt_ = false;
}

void Fremdklient::fensterZerstoeren() {
  anhalten();
  xcb_destroy_window(c_, fenster_);
  std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

// Setting c_ to null lets the destructor run this again after an explicit call.
void Fremdklient::trennen() {
  anhalten();
  if (c_ != nullptr) xcb_disconnect(c_);
  c_ = nullptr;
}

void Fremdklient::bedienen() {
  while (!halt_) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      if (xcb_connection_has_error(c_) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const std::uint8_t typ = e->response_type & 0x7F;
    if (typ == XCB_SELECTION_REQUEST) {
      anfrage(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
    } else if (typ == XCB_PROPERTY_NOTIFY) {
      const auto& p = *reinterpret_cast<const xcb_property_notify_event_t*>(e);
      // Only a deletion counts: the requestor deletes the property once it has read it, while the
      // events for our own writes arrive here too and must not trigger a piece.
      if (incrLaeuft_ && p.window == incrFenster_ && p.atom == incrEigenschaft_ &&
          p.state == XCB_PROPERTY_DELETE) {
        stueck();
      }
    }
    std::free(e);
  }
}

void Fremdklient::anfrage(const xcb_selection_request_event_t& e) {
  const std::string& daten = (art_ == Art::spaet && anfragen_ > 0) ? spaeter_ : daten_;
  if (art_ == Art::spaet) std::this_thread::sleep_for(std::chrono::milliseconds(anfragen_ == 0 ? 1200 : 300));
  ++anfragen_;
  const bool string = e.target == XCB_ATOM_STRING;
  bool ok = false;
  if ((art_ == Art::incr || art_ == Art::endlos) && e.target == utf8_) {
    const std::uint32_t maske = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Must come before the notify below: the requestor's deletion of the property triggers the
    // first piece, and if it went unseen the transfer would stall.
    xcb_change_window_attributes(c_, e.requestor, XCB_CW_EVENT_MASK, &maske);
    const auto groesse = static_cast<std::uint32_t>(daten.size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, incr_, 32, 1, &groesse);
    incrFenster_ = e.requestor;
    incrEigenschaft_ = e.property;
    incrStand_ = 0;
    incrLaeuft_ = true;
    ok = true;
  } else if (art_ == Art::format32 && e.target == utf8_) {
    const std::uint32_t woerter[] = {0x41414141, 0x42424242};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, utf8_, 32, 2, woerter);
    ok = true;
  } else if ((art_ == Art::nurString && string) ||
             ((art_ == Art::utf8 || art_ == Art::spaet) && e.target == utf8_)) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e.requestor, e.property, e.target, 8,
                        static_cast<std::uint32_t>(daten.size()), daten.data());
    ok = true;
  }
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = e.time;
  n.requestor = e.requestor;
  n.selection = e.selection;
  n.target = e.target;
  // A property of none is the protocol's refusal. keinText always ends up here, as does a target
  // that the current Art does not serve.
  n.property = ok ? e.property : static_cast<xcb_atom_t>(XCB_NONE);
  xcb_send_event(c_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(c_);
}

void Fremdklient::stueck() {
  if (art_ == Art::endlos) {
    const std::string fuellung(stueckGroesse, 'x');
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, incrFenster_, incrEigenschaft_, utf8_, 8,
                        static_cast<std::uint32_t>(fuellung.size()), fuellung.data());
  } else {
    // The last, empty piece ends the transfer.
    const std::size_t n = std::min(stueckGroesse, daten_.size() - incrStand_);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, incrFenster_, incrEigenschaft_, utf8_, 8,
                        static_cast<std::uint32_t>(n), daten_.data() + incrStand_);
    incrStand_ += n;
    incrLaeuft_ = n > 0;
  }
  xcb_flush(c_);
}

std::optional<Fremdklient::Antwort> Fremdklient::anfordern(std::string_view ziel) {
  const xcb_atom_t eigenschaft = atom("TEST_ANTWORT");
  xcb_convert_selection(c_, fenster_, clipboard_, atom(ziel), eigenschaft, XCB_CURRENT_TIME);
  xcb_flush(c_);
  const auto bis = Uhr::now() + std::chrono::seconds(3);
  while (Uhr::now() < bis) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const bool notify = (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    const xcb_atom_t geliefert = notify ? reinterpret_cast<xcb_selection_notify_event_t*>(e)->property : 0;
    std::free(e);
    if (!notify) continue;
    if (geliefert == XCB_NONE) return std::nullopt;
    // The 1 deletes the property along with the read, so nothing of this answer is left for the
    // next call. The length counts 32-bit units, so up to 64 MiB are fetched.
    Frei<xcb_get_property_reply_t> w{xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, fenster_, eigenschaft, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr)};
    if (w.p == nullptr) return std::nullopt;
    const auto laenge = static_cast<std::size_t>(xcb_get_property_value_length(w.p));
    return Antwort{name(w.p->type),
                   std::string(static_cast<const char*>(xcb_get_property_value(w.p)), laenge)};
  }
  return std::nullopt;
}

std::vector<std::string> Fremdklient::namen(const Antwort& a) {
  std::vector<std::string> liste;
  // Atoms arrive as 32-bit values in the client's byte order, so they are copied out unchanged;
  // trailing bytes short of a full atom are dropped.
  for (std::size_t i = 0; i + 4 <= a.daten.size(); i += 4) {
    xcb_atom_t x = 0;
    std::memcpy(&x, a.daten.data() + i, 4);
    liste.push_back(name(x));
  }
  return liste;
}

}  // namespace vok::test
