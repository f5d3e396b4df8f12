#pragma once
// One connection to the X server with a hidden window that counts, reads
// and owns the CLIPBOARD selection.
//
// Lifecycle: oeffnen() connects, creates the unmapped window and starts the
// thread "vok.ablage", which owns the event loop: it counts XFixes owner
// changes, answers other clients' requests for our text and collects the
// answers to our own requests. The destructor wakes the thread with a
// message to our own window, joins it and closes the connection.
// Threads: the public methods may be called from any thread; reads are
// serialised among themselves, and so are takings, but a read does not wait
// for a taking or the other way round. They wait for the event thread with
// deadlines. Once the connection breaks, lebt() is false for good and the
// methods return at once.

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "basis/Faden.h"
#include "plattform/linux/xcb/Xcb.h"

namespace vok::ablage {

class Auswahlfenster {
 public:
  // How long setzen() waits for the server.
  static constexpr std::chrono::milliseconds setzFrist{1000};
  // The largest text read from another owner, whatever the caller allows.
  static constexpr std::size_t leseGrenze = 16u << 20;

  // Only oeffnen() can make one.
  class Schluessel {
    friend class Auswahlfenster;
    Schluessel() = default;
  };

  // nullptr when the display cannot be opened or lacks XFixes. `geaendert`
  // runs on the event thread after every owner change it counted and once
  // when the connection is lost; it must not call back into this window.
  static std::unique_ptr<Auswahlfenster> oeffnen(const char* display, std::function<void()> geaendert = {});
  explicit Auswahlfenster(Schluessel) {}
  ~Auswahlfenster();
  Auswahlfenster(const Auswahlfenster&) = delete;
  Auswahlfenster& operator=(const Auswahlfenster&) = delete;

  bool lebt() const { return lebt_.load(); }
  // Owner changes of CLIPBOARD seen since the window was made.
  std::int64_t zahl();
  // Our own text while we own the selection, else a round trip to the owner
  // (UTF8_STRING, then STRING) of at most `frist` in all; none on no owner,
  // no text, a text longer than `hoechstens` bytes, or no answer in time.
  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist);
  // Takes the selection with this text; returns once the server's
  // notification of this change was counted, or after setzFrist.
  void setzen(std::string text);

 private:
  struct Atome {
    xcb_atom_t clipboard, utf8, targets, text, textPlain, incr, zeit, ende;
    // Our requests rotate through these, so an answer that arrives after its
    // deadline cannot be taken for the answer to the next request.
    std::array<xcb_atom_t, 4> ablage;
  };
  enum class Phase { aus, warten, incr, fertig };
  struct Abruf {
    std::uint64_t nummer = 0;
    Phase phase = Phase::aus;
    xcb_atom_t ziel = XCB_NONE;
    xcb_atom_t eigenschaft = XCB_NONE;
    xcb_atom_t typ = XCB_NONE;
    std::size_t grenze = 0;
    std::string daten;
    std::optional<std::string> ergebnis;
    bool abgelehnt = false;
  };
  struct Ergebnis {
    std::optional<std::string> text;
    bool abgelehnt = false;
  };

  Ergebnis abrufen(xcb_atom_t ziel, std::size_t grenze, std::chrono::steady_clock::time_point frist);

  void schleife();
  void eigenschaftGeaendert(const xcb_property_notify_event_t& e);
  void antwortErhalten(const xcb_selection_notify_event_t& e);
  void stueckErhalten(std::uint64_t nummer, xcb_atom_t eigenschaft);
  void anfrageBedienen(const xcb_selection_request_event_t& e);
  bool liefern(const xcb_selection_request_event_t& e, xcb_atom_t eigenschaft, const std::string& text);
  void besitzerGewechselt(xcb_window_t besitzer, xcb_timestamp_t zeit);
  // Ends abruf_ `nummer` unless it was given up meanwhile; with the lock held.
  void abschliessen(std::uint64_t nummer, std::optional<std::string> text, bool abgelehnt);
  std::optional<std::string> entschluesseln(xcb_atom_t typ, std::string daten) const;

  xcb::Verbindung c_;
  std::function<void()> geaendert_;
  xcb_window_t fenster_ = XCB_NONE;
  Atome atome_{};
  std::uint8_t xfixesBasis_ = 0;
  std::size_t maxBytes_ = 0;  // the largest property we can write in one request
  std::atomic<bool> lebt_{true};
  std::atomic<bool> ende_{false};
  std::mutex leseSperre_;  // one read at a time: abruf_ has one slot
  std::mutex setzSperre_;  // one taking at a time: zeit_ has one slot

  std::mutex sperre_;  // guards everything below; never held across an xcb call
  std::condition_variable bedingung_;
  std::int64_t zaehler_ = 0;
  std::optional<xcb_timestamp_t> zeit_;
  std::shared_ptr<const std::string> angebot_;
  xcb_timestamp_t angebotZeit_ = 0;
  bool bestaetigt_ = false;  // the server reported our ownership of angebot_
  std::uint64_t bestaetigungen_ = 0;
  Abruf abruf_;
  std::size_t naechsteEigenschaft_ = 0;

  Faden faden_;  // last: starts after everything above exists
};

}  // namespace vok::ablage
