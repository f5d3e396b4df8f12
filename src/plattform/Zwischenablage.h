#pragma once
// The desktop's clipboard as plain text, with a change counter so the
// session can tell a new copy from one it has seen (or caused).
//
// Lifecycle: created once for a display; the destructor ends its thread and
// gives the clipboard up if it owns it.
// Threads: every method may be called from any thread. lesen() blocks for at
// most its `frist`; setzen() for at most about a second.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vok {

class Zwischenablage {
 public:
  virtual ~Zwischenablage() = default;

  // Rises by one at every change of the clipboard's owner, our own included.
  virtual std::int64_t zahl() = 0;

  // The current text in UTF-8; none when there is no text, it is longer than
  // `hoechstens` bytes, or the owner does not answer within `frist`.
  virtual std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) = 0;

  // Takes the clipboard and serves `text` until another program takes it.
  // Returns zahl() once our own change has been counted, so a caller that
  // stores it does not see its own text as a new copy.
  virtual std::int64_t setzen(std::string text) = 0;
};

}  // namespace vok
