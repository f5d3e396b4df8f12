#pragma once
// The desktop's clipboard as plain text, with a change counter so the
// session can tell a new copy from one it has seen (or caused).
//
// Lifecycle: created once for a display; the destructor ends its thread and
// gives the clipboard up if it owns it. It outlives every Abo it handed out.
// Threads: every method may be called from any thread. lesen() blocks for at
// most its `frist`; setzen() for at most about a second. Change reports come
// on the clipboard's own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "basis/Meldeliste.h"

namespace vok {

class Zwischenablage {
 public:
  virtual ~Zwischenablage() = default;

  // Whether the desktop offers a clipboard to this program at all (a Wayland
  // compositor may not); while false, lesen() and setzen() do nothing useful.
  virtual bool verfuegbar() { return true; }

  // Rises by one at every change of the clipboard's owner, our own included.
  virtual std::int64_t zahl() = 0;

  // The current text in UTF-8; none when there is no text, it is longer than
  // `hoechstens` bytes, or the owner does not answer within `frist`.
  virtual std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) = 0;

  // Takes the clipboard and serves `text` until another program takes it.
  // Returns zahl() once our own change has been counted, so a caller that
  // stores it does not see its own text as a new copy.
  virtual std::int64_t setzen(std::string text) = 0;

  // Calls `geaendert` whenever zahl() may have risen, our own changes
  // included. It runs on the clipboard's thread and must return promptly
  // without calling back into the clipboard. While the desktop cannot be
  // reached nothing is reported; callers that must notice a lost server ask
  // zahl() now and then.
  // Reports stop once the Abo is destroyed (its destructor waits for a
  // report that is running).
  virtual std::unique_ptr<Abo> beobachten(std::function<void()> geaendert) = 0;
};

}  // namespace vok
