/*
 * Reads and offers the clipboard's text through the X11 selection protocol, on a connection and an
 * unmapped window of its own. One thread runs schleife() and handles the events, including
 * requests from other programs for our text. setzen() and lesen() run on their callers' threads:
 * they send a request, then wait on bedingung_ until the event thread has filled in the server
 * time, the confirmation or the fetched text. That shared state is guarded by sperre_, which is
 * released around round trips to the server, so a fetch carries a number by which the event thread
 * notices that it has been replaced.
 */
#include "plattform/linux/ablage/Auswahlfenster.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "plattform/linux/ablage/Zeichensatz.h"

namespace vok::ablage {

namespace {

using Uhr = std::chrono::steady_clock;

// Steps to the screen that the display name selected; nullptr when the server has fewer screens
// than that.
xcb_screen_t* bildschirm(xcb_connection_t* c, int nummer) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < nummer && it.rem > 0; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

}  // namespace

// Gives nullptr as soon as one step fails; what was made until then is released by its owner. The
// thread starts last because it uses the connection, the atoms and the callback without further
// checks.
std::unique_ptr<Auswahlfenster> Auswahlfenster::oeffnen(const char* display,
                                                        std::function<void()> geaendert) {
  int nummer = 0;
  xcb::Verbindung c(xcb_connect(display, &nummer));
  // xcb_connect() returns an object even on failure, so the error has to be asked for.
  if (xcb_connection_has_error(c.get()) != 0) return nullptr;
  xcb_screen_t* s = bildschirm(c.get(), nummer);
  if (s == nullptr) return nullptr;

  // This record belongs to libxcb and must not be freed.
  const auto* xfixes = xcb_get_extension_data(c.get(), &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) return nullptr;
  // XFixes answers nothing else before the version is negotiated.
  xcb::Antwort<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 5, 0), nullptr));
  if (!version) return nullptr;

  // The order is fixed: the positions are used as indexes when atome_ is filled below.
  static constexpr std::string_view namen[] = {
      "CLIPBOARD",    "UTF8_STRING", "TARGETS",  "TEXT",         "text/plain;charset=utf-8",
      "INCR",         "VOK_ZEIT",    "VOK_ENDE", "VOK_ABLAGE_0", "VOK_ABLAGE_1",
      "VOK_ABLAGE_2", "VOK_ABLAGE_3"};
  std::vector<xcb_intern_atom_cookie_t> fragen;
  // Sending all the questions before reading an answer costs about one round trip instead of
  // twelve.
  for (const auto name : namen) {
    fragen.push_back(xcb_intern_atom(c.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  std::vector<xcb_atom_t> atome;
  for (const auto frage : fragen) {
    xcb::Antwort<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(c.get(), frage, nullptr));
    if (!a) return nullptr;
    atome.push_back(a->atom);
  }

  auto f = std::make_unique<Auswahlfenster>(Schluessel{});
  f->atome_ = {atome[0], atome[1], atome[2],
               atome[3], atome[4], atome[5],
               atome[6], atome[7], {atome[8], atome[9], atome[10], atome[11]}};
  // The server assigns extension event codes at run time, so schleife() adds this base to the
  // XFixes code.
  f->xfixesBasis_ = xfixes->first_event;
  // The header of ChangeProperty, plus the length word of BIG-REQUESTS.
  f->maxBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c.get())) * 4 - 28;

  f->fenster_ = xcb_generate_id(c.get());
  // The values must stand in the order of their mask bits. Property events on our own window carry
  // both the timestamp for setzen() and the pieces of a long text.
  const std::uint32_t werte[] = {1 /* override redirect */, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb::Antwort<xcb_generic_error_t> fehler(xcb_request_check(
      c.get(), xcb_create_window_checked(c.get(), XCB_COPY_FROM_PARENT, f->fenster_, s->root, -10, -10, 1, 1,
                                         0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                         XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, werte)));
  if (fehler) return nullptr;
  // Besides a new owner, this reports an owner whose window or connection goes away, so a program
  // that quits also counts as a change.
  fehler.reset(xcb_request_check(c.get(), xcb_xfixes_select_selection_input_checked(
                                              c.get(), f->fenster_, f->atome_.clipboard,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE)));
  if (fehler) return nullptr;

  f->c_ = std::move(c);
  f->geaendert_ = std::move(geaendert);
  // If this fails, the destructor finds no running thread and skips the wake-up.
  if (!f->faden_.starten("vok.ablage", [p = f.get()](std::stop_token) { p->schleife(); })) return nullptr;
  return f;
}

Auswahlfenster::~Auswahlfenster() {
  // Set before the wake-up event, so the loop sees it as soon as the wait returns.
  ende_ = true;
  if (faden_.laeuft()) {
    // xcb_wait_for_event only returns for an event or a broken connection.
    xcb_client_message_event_t wecker{};
    wecker.response_type = XCB_CLIENT_MESSAGE;
    wecker.format = 32;
    wecker.window = fenster_;
    wecker.type = atome_.ende;
    // With an empty event mask the server delivers to the client that created the window, which is
    // this one. schleife() has no branch for the message; it just comes round to its condition
    // again.
    xcb_send_event(c_.get(), 0, fenster_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wecker));
    xcb_flush(c_.get());
    // The thread still uses c_, so it has to be finished before the members go.
    faden_.warten();
  }
}

std::int64_t Auswahlfenster::zahl() {
  std::lock_guard lock(sperre_);
  return zaehler_;
}

void Auswahlfenster::schleife() {
  xcb_connection_t* c = c_.get();
  while (!ende_) {
    xcb::Antwort<xcb_generic_event_t> e(xcb_wait_for_event(c));
    // No event means that the connection is broken.
    if (!e) break;
    // The top bit marks events sent by another client. Selection answers arrive that way, so
    // without the mask they would match no branch.
    const std::uint8_t typ = e->response_type & 0x7F;
    if (typ == XCB_PROPERTY_NOTIFY) {
      eigenschaftGeaendert(*reinterpret_cast<const xcb_property_notify_event_t*>(e.get()));
    } else if (typ == XCB_SELECTION_NOTIFY) {
      antwortErhalten(*reinterpret_cast<const xcb_selection_notify_event_t*>(e.get()));
    } else if (typ == XCB_SELECTION_REQUEST) {
      anfrageBedienen(*reinterpret_cast<const xcb_selection_request_event_t*>(e.get()));
    } else if (typ == XCB_SELECTION_CLEAR) {
      const auto& k = *reinterpret_cast<const xcb_selection_clear_event_t*>(e.get());
      std::lock_guard lock(sperre_);
      // A clear of an ownership we have since renewed is stale; the
      // confirmation of the renewal comes after it.
      if (k.selection == atome_.clipboard && bestaetigt_) {
        angebot_.reset();
        bestaetigt_ = false;
      }
    } else if (typ == static_cast<std::uint8_t>(xfixesBasis_ + XCB_XFIXES_SELECTION_NOTIFY)) {
      const auto& x = *reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e.get());
      if (x.selection == atome_.clipboard) {
        besitzerGewechselt(x.owner, x.selection_timestamp);
        // Called after besitzerGewechselt() has released sperre_.
        if (geaendert_) geaendert_();
      }
    }
  }
  {
    std::lock_guard lock(sperre_);
    // Wakes the waiters in setzen() and abrufen(), which would otherwise sit out their deadlines.
    lebt_ = false;
    bedingung_.notify_all();
  }
  // A lost connection is reported once more; an end asked for by the destructor is not.
  if (geaendert_ && !ende_) geaendert_();
}

// Counts the change and settles whose clipboard it is. Our offer is confirmed only by a report
// with its own timestamp: after offers at times 100 and 200, the late report for 100 raises the
// counter but does not confirm the second.
void Auswahlfenster::besitzerGewechselt(xcb_window_t besitzer, xcb_timestamp_t zeit) {
  std::lock_guard lock(sperre_);
  ++zaehler_;
  if (besitzer == fenster_ && angebot_ && !bestaetigt_ && zeit == angebotZeit_) {
    bestaetigt_ = true;
    ++bestaetigungen_;
  } else if (besitzer != fenster_ && bestaetigt_) {
    // Only a confirmed offer is dropped. While ours is still pending, this report may be about an
    // owner from before our request.
    angebot_.reset();
    bestaetigt_ = false;
  }
  bedingung_.notify_all();
}

void Auswahlfenster::setzen(std::string text) {
  if (!lebt_) return;
  // Held to the end, because there is just one zeit_ and one pending offer.
  std::lock_guard setzLock(setzSperre_);
  xcb_connection_t* c = c_.get();
  const auto frist = Uhr::now() + setzFrist;
  std::unique_lock lock(sperre_);
  // Emptied so that the wait below ends on the event of this call and not on an earlier time.
  zeit_.reset();
  lock.unlock();
  // A server timestamp for the ownership: with CurrentTime the server's
  // notification could not be told apart from an older one of ours.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, fenster_, atome_.zeit, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  lock.lock();
  // Both waits share one deadline. Giving up here leaves the earlier offer as it was.
  if (!bedingung_.wait_until(lock, frist, [&] { return zeit_.has_value() || !lebt_; }) || !zeit_) return;
  const xcb_timestamp_t zeit = *zeit_;
  // A new object instead of a changed string: the event thread may still be delivering the old
  // one.
  angebot_ = std::make_shared<const std::string>(std::move(text));
  angebotZeit_ = zeit;
  // The offer has to be in place before the ownership is requested, or the confirmation and the
  // first requests would not find it.
  bestaetigt_ = false;
  const std::uint64_t vorher = bestaetigungen_;
  lock.unlock();
  xcb_set_selection_owner(c, fenster_, atome_.clipboard, zeit);
  xcb_flush(c);
  lock.lock();
  // A counter is compared rather than bestaetigt_, since the ownership can be confirmed and lost
  // again before this thread wakes.
  bedingung_.wait_until(lock, frist, [&] { return bestaetigungen_ != vorher || !lebt_; });
}

std::optional<std::string> Auswahlfenster::lesen(std::size_t hoechstens, std::chrono::milliseconds frist) {
  if (!lebt_) return std::nullopt;
  const auto bis = Uhr::now() + frist;
  {
    std::lock_guard lock(sperre_);
    // Our own text needs no trip through the server.
    if (angebot_ && bestaetigt_) {
      if (angebot_->size() > hoechstens) return std::nullopt;
      return *angebot_;
    }
  }
  // There is one abruf_, so reads go one after the other; the deadline already runs while waiting
  // here.
  std::lock_guard leseLock(leseSperre_);
  xcb_connection_t* c = c_.get();
  xcb::Antwort<xcb_get_selection_owner_reply_t> besitzer(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atome_.clipboard), nullptr));
  if (!besitzer || besitzer->owner == XCB_NONE) return std::nullopt;
  const std::size_t grenze = std::min(hoechstens, leseGrenze);
  Ergebnis e = abrufen(atome_.utf8, grenze, bis);
  // Only a refusal leads to the second try, and it gets what is left of the same deadline.
  if (e.abgelehnt) e = abrufen(XCB_ATOM_STRING, grenze, bis);
  // Latin-1 grows in UTF-8, so the bound is checked on the converted text.
  if (e.text && e.text->size() > hoechstens) return std::nullopt;
  return std::move(e.text);
}

// Starts one conversion and waits until the event thread finishes it, the deadline passes or the
// connection is lost. In the last two cases the result has no text.
Auswahlfenster::Ergebnis Auswahlfenster::abrufen(xcb_atom_t ziel, std::size_t grenze, Uhr::time_point frist) {
  xcb_connection_t* c = c_.get();
  std::unique_lock lock(sperre_);
  // Taking the properties in turn keeps a late answer to an abandoned fetch from landing in the
  // one now in use.
  const xcb_atom_t eigenschaft = atome_.ablage[naechsteEigenschaft_++ % atome_.ablage.size()];
  // The number outlives the reset below, so the event thread can tell a new fetch from the one it
  // was working on.
  const std::uint64_t nummer = abruf_.nummer + 1;
  abruf_ = Abruf{};
  abruf_.nummer = nummer;
  abruf_.phase = Phase::warten;
  abruf_.ziel = ziel;
  abruf_.eigenschaft = eigenschaft;
  abruf_.grenze = grenze;
  lock.unlock();
  // A leftover of an abandoned request must not pass for the answer.
  xcb_delete_property(c, fenster_, eigenschaft);
  xcb_convert_selection(c, fenster_, atome_.clipboard, ziel, eigenschaft, XCB_CURRENT_TIME);
  xcb_flush(c);
  lock.lock();
  bedingung_.wait_until(lock, frist, [&] { return abruf_.phase == Phase::fertig || !lebt_; });
  Ergebnis e;
  if (abruf_.phase == Phase::fertig) {
    e.text = std::move(abruf_.ergebnis);
    e.abgelehnt = abruf_.abgelehnt;
  }
  // From here on a late answer is ignored.
  abruf_.phase = Phase::aus;
  abruf_.daten.clear();
  lock.unlock();
  xcb_delete_property(c, fenster_, eigenschaft);
  xcb_flush(c);
  return e;
}

// Call with sperre_ held. The first outcome stands: a fetch that has been replaced, given up or
// finished is left alone. No text with `abgelehnt` false is a failure for which lesen() does not
// try STRING.
void Auswahlfenster::abschliessen(std::uint64_t nummer, std::optional<std::string> text, bool abgelehnt) {
  if (abruf_.nummer != nummer || abruf_.phase == Phase::aus || abruf_.phase == Phase::fertig) return;
  abruf_.phase = Phase::fertig;
  abruf_.ergebnis = std::move(text);
  abruf_.abgelehnt = abgelehnt;
  abruf_.daten.clear();
  bedingung_.notify_all();
}

// The type that the owner really delivered decides, not the one asked for. Types other than these
// three give no text.
std::optional<std::string> Auswahlfenster::entschluesseln(xcb_atom_t typ, std::string daten) const {
  if (typ == atome_.utf8 || typ == atome_.textPlain) return daten;
  if (typ == XCB_ATOM_STRING) return latin1NachUtf8(daten);
  return std::nullopt;
}

void Auswahlfenster::antwortErhalten(const xcb_selection_notify_event_t& e) {
  if (e.requestor != fenster_ || e.selection != atome_.clipboard) return;
  std::unique_lock lock(sperre_);
  // A refusal names no property, so it is matched by its target instead.
  const bool passt = abruf_.phase == Phase::warten && (e.property == abruf_.eigenschaft ||
                                                       (e.property == XCB_NONE && e.target == abruf_.ziel));
  if (!passt) return;
  const std::uint64_t nummer = abruf_.nummer;
  const std::size_t grenze = abruf_.grenze;
  if (e.property == XCB_NONE) {
    abschliessen(nummer, std::nullopt, true);
    return;
  }
  // Released for the round trip; abschliessen() and the check below compare the number again
  // afterwards.
  lock.unlock();

  xcb_connection_t* c = c_.get();
  // Deleting on read also tells an incremental owner to start sending. One
  // word more than the bound shows a text that is too long.
  xcb::Antwort<xcb_get_property_reply_t> w(
      xcb_get_property_reply(c,
                             xcb_get_property(c, 1, fenster_, e.property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              static_cast<std::uint32_t>(grenze / 4 + 1)),
                             nullptr));
  std::optional<std::string> text;
  if (w && w->type == atome_.incr) {
    lock.lock();
    // The value was only an announcement; the text follows in pieces. Their events are handled on
    // this same thread, so none can be looked at before the phase has changed.
    if (abruf_.nummer == nummer && abruf_.phase == Phase::warten) abruf_.phase = Phase::incr;
    return;
  }
  // The length is asked for in words of four bytes: with a bound of 10, 10 / 4 + 1 = 3 words fetch
  // up to 12 bytes. A text of 13 leaves bytes_after at 1 and is refused here; one of 11 gets
  // through and is left to the size check in lesen().
  if (w && w->bytes_after == 0 && w->format == 8) {
    const auto* p = static_cast<const char*>(xcb_get_property_value(w.get()));
    text = entschluesseln(w->type,
                          std::string(p, static_cast<std::size_t>(xcb_get_property_value_length(w.get()))));
  } else if (w) {
    // The server deletes on reading only when nothing is left over, so a partly read value has to
    // be removed by hand.
    xcb_delete_property(c, fenster_, e.property);
    xcb_flush(c);
  }
  lock.lock();
  abschliessen(nummer, std::move(text), false);
}

void Auswahlfenster::eigenschaftGeaendert(const xcb_property_notify_event_t& e) {
  if (e.window != fenster_) return;
  std::unique_lock lock(sperre_);
  if (e.atom == atome_.zeit) {
    // setzen() appends zero bytes to this property, which changes no data but still brings an
    // event with the server's time.
    zeit_ = e.time;
    bedingung_.notify_all();
  } else if (e.state == XCB_PROPERTY_NEW_VALUE && abruf_.phase == Phase::incr &&
             e.atom == abruf_.eigenschaft) {
    // Our own deletions raise events too, but with another state, so only new pieces get here.
    const std::uint64_t nummer = abruf_.nummer;
    lock.unlock();
    stueckErhalten(nummer, e.atom);
  }
}

// Takes one piece of a long text. Reading it completely also deletes it, which tells the owner to
// send the next one.
void Auswahlfenster::stueckErhalten(std::uint64_t nummer, xcb_atom_t eigenschaft) {
  xcb_connection_t* c = c_.get();
  std::unique_lock lock(sperre_);
  // The inner minimum keeps the unsigned subtraction from wrapping. With a bound of 10 and 8 bytes
  // stored, `rest` is 2 and one word is requested: a piece of 3 bytes arrives whole and fails the
  // length check below, one of 5 already shows in bytes_after.
  const std::size_t rest = abruf_.grenze - std::min(abruf_.grenze, abruf_.daten.size());
  lock.unlock();
  // One word more than still fits shows an owner that sends too much.
  xcb::Antwort<xcb_get_property_reply_t> w(
      xcb_get_property_reply(c,
                             xcb_get_property(c, 1, fenster_, eigenschaft, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              static_cast<std::uint32_t>(rest / 4 + 1)),
                             nullptr));
  // Gone again before we looked: nothing to take.
  if (w && w->type == XCB_NONE) return;
  lock.lock();
  // The fetch may have ended or been replaced during the round trip.
  if (abruf_.nummer != nummer || abruf_.phase != Phase::incr) return;
  if (!w || w->format != 8 || w->bytes_after != 0) {
    abschliessen(nummer, std::nullopt, false);
    return;
  }
  const auto laenge = static_cast<std::size_t>(xcb_get_property_value_length(w.get()));
  if (laenge == 0) {
    // An empty piece marks the end of the transfer.
    std::optional<std::string> text = entschluesseln(abruf_.typ, std::move(abruf_.daten));
    abschliessen(nummer, std::move(text), false);
    return;
  }
  if (laenge > rest) {
    abschliessen(nummer, std::nullopt, false);
    return;
  }
  // The first piece sets the type for the whole text.
  if (abruf_.typ == XCB_NONE) abruf_.typ = w->type;
  abruf_.daten.append(static_cast<const char*>(xcb_get_property_value(w.get())), laenge);
}

// Answers each request, also one it cannot serve: a notification without a property is the
// refusal, and without it the other program would wait in vain.
void Auswahlfenster::anfrageBedienen(const xcb_selection_request_event_t& e) {
  // Clients from before ICCCM 2 leave the property to the owner.
  const xcb_atom_t eigenschaft = e.property != XCB_NONE ? e.property : e.target;
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard lock(sperre_);
    // The shared pointer keeps this text alive even if setzen() replaces the offer meanwhile.
    if (e.selection == atome_.clipboard && e.owner == fenster_) text = angebot_;
  }
  // The data must be in place before the notification, since the other program reads the property
  // when that arrives.
  const bool geliefert = text && liefern(e, eigenschaft, *text);

  xcb_selection_notify_event_t antwort{};
  antwort.response_type = XCB_SELECTION_NOTIFY;
  antwort.time = e.time;
  antwort.requestor = e.requestor;
  antwort.selection = e.selection;
  antwort.target = e.target;
  antwort.property = geliefert ? eigenschaft : XCB_NONE;
  xcb_send_event(c_.get(), 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&antwort));
  xcb_flush(c_.get());
}

// Writes the text into the requester's property in the form asked for, or returns false with
// nothing written.
bool Auswahlfenster::liefern(const xcb_selection_request_event_t& e, xcb_atom_t eigenschaft,
                             const std::string& text) {
  xcb_connection_t* c = c_.get();
  if (e.target == atome_.targets) {
    // This list must match the targets served below.
    const xcb_atom_t ziele[] = {atome_.targets, atome_.utf8, XCB_ATOM_STRING, atome_.text, atome_.textPlain};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, e.requestor, eigenschaft, XCB_ATOM_ATOM, 32,
                        std::size(ziele), ziele);
    return true;
  }
  // Declared out here because `daten` may point into it until the property is written.
  std::optional<std::string> latin1;
  // TEXT leaves the encoding to the owner, so it is answered as UTF8_STRING.
  xcb_atom_t typ = atome_.utf8;
  const std::string* daten = &text;
  if (e.target == XCB_ATOM_STRING) {
    latin1 = utf8NachLatin1(text);
    // A text with characters outside Latin-1 is refused rather than delivered with losses.
    if (!latin1) return false;
    typ = XCB_ATOM_STRING;
    daten = &*latin1;
  } else if (e.target == atome_.textPlain) {
    typ = atome_.textPlain;
  } else if (e.target != atome_.utf8 && e.target != atome_.text) {
    return false;
  }
  // A longer request would make libxcb close the whole connection.
  if (daten->size() > maxBytes_) return false;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, e.requestor, eigenschaft, typ, 8,
                      static_cast<std::uint32_t>(daten->size()), daten->data());
  return true;
}

}  // namespace vok::ablage
