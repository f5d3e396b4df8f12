#pragma once
// Screen pixels for the capture: the display list and one capture run per
// display. The core (Aufnahme) drives a run from its own capture thread; the
// backend only grabs, it never converts or encodes.
//
// Lifecycle: a Bildquelle outlives every Aufnahmelauf it opened.
// Threads: bildschirme() and oeffnen() may be called from any thread (the
// backend serialises them). An Aufnahmelauf is used by one thread at a time,
// except aufwecken(), which any thread may call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

struct Bildschirm {
  std::uint32_t id = 0;  // stable while the monitor exists (RandR output or monitor name)
  int x = 0, y = 0;      // origin in the global coordinate space
  int breite = 0, hoehe = 0;
  int pixelBreite = 0, pixelHoehe = 0;  // <= 0: unknown, the core assumes twice the size
  bool haupt = false;                   // the main display
  std::string name;
};

// A failure of the backend, worded for the log: text and a numeric code.
struct Quellfehler {
  std::string text;
  int code = 0;
};

// A rectangle of a display in pixels, relative to the display's origin.
struct Rechteck {
  int x = 0, y = 0;
  int breite = 0, hoehe = 0;
  friend bool operator==(const Rechteck&, const Rechteck&) = default;
};

// One grabbed picture: 32-bit pixels, blue first, alpha byte undefined.
// The pixels belong to the run and stay valid until its next call. The core
// writes into them only inside the rectangle of the delivered `zeiger` (it
// draws the pointer there); a run that keeps its picture between calls
// re-reads that area before it delivers again.
struct Rohbild {
  std::uint8_t* pixel = nullptr;
  int breite = 0, hoehe = 0;
  int zeilenLaenge = 0;  // bytes per row
};

// The mouse pointer as the display shows it, premultiplied ARGB words.
struct Zeigerbild {
  int x = 0, y = 0;  // top-left corner relative to the display's origin (hot spot already subtracted)
  int breite = 0, hoehe = 0;
  std::vector<std::uint32_t> argb;
};

class Aufnahmelauf {
 public:
  enum class Lage {
    bild,          // content changed: `bild` (and `zeiger`, if known) are valid
    unveraendert,  // nothing changed until the deadline
    geaendert,     // the display's geometry changed: the run is over, reopen it
    ende,          // the display or the server is gone: the run is over, see `fehler`
  };
  struct Lieferung {
    Lage lage = Lage::unveraendert;
    Rohbild bild;
    const Zeigerbild* zeiger = nullptr;  // valid as long as `bild`
    // `ganz`: every pixel may have changed. Otherwise `bild` equals the
    // previous picture of this run outside `geaendert` (which includes the
    // area re-read where the core drew the previous pointer), so the core
    // converts only these areas. Runs that do not track changes leave `ganz`.
    bool ganz = true;
    std::vector<Rechteck> geaendert;
    // When the pixels were read; the core keeps its frame rhythm by it.
    // Unset: the core takes the time naechstes() returned.
    std::chrono::steady_clock::time_point zeit{};
    Quellfehler fehler;
  };

  virtual ~Aufnahmelauf() = default;

  // Returns as soon as the display's content or the pointer changed since the
  // last delivered picture (the first call always delivers), else at `bis`.
  virtual Lieferung naechstes(std::chrono::steady_clock::time_point bis) = 0;
  // Makes a waiting naechstes() return soon; any thread.
  virtual void aufwecken() = 0;
};

class Bildquelle {
 public:
  // Either a run or the failure; `ausgabe` tells whether the pixel output
  // (rather than the display itself) could not be set up.
  struct Oeffnung {
    std::unique_ptr<Aufnahmelauf> lauf;
    bool ausgabe = false;
    Quellfehler fehler;
  };

  virtual ~Bildquelle() = default;

  // The platform word for log lines ("X11").
  virtual std::string_view dienst() const = 0;
  // Whether all-black pictures can mean that the capture permission is
  // missing or stale (a desktop portal's grant), so the helper is told. On
  // X11 pixels are always readable: black is the desktop's own colour.
  virtual bool schwarzHeisstFreigabe() const = 0;
  // The displays that can be shared, the main one flagged; empty when the
  // display server cannot be reached.
  virtual std::vector<Bildschirm> bildschirme() = 0;
  // Opens a run of the display with this id at its full pixel size.
  virtual Oeffnung oeffnen(const Bildschirm& display) = 0;
};

}  // namespace vok
