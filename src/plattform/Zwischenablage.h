#pragma once
// The desktop's clipboard as plain text, with a change counter so the
// session can notice changes without reading the text every time.
//
// Lifecycle: made once by the platform, kept for the life of the process.
// Threads: any thread; calls are serialised inside. text() is a round trip
// to the clipboard's owner and is bounded by the implementation's deadline.

#include <cstdint>
#include <optional>
#include <string>

namespace vok {

class Zwischenablage {
 public:
  virtual ~Zwischenablage() = default;

  // Grows by at least one with every change of the clipboard, whoever made it.
  virtual std::int64_t aenderungen() = 0;
  // The current text; none when the clipboard holds no text or its owner
  // does not answer in time.
  virtual std::optional<std::string> text() = 0;
  // Takes the clipboard with this text and returns the counter afterwards.
  virtual std::int64_t setzen(const std::string& text) = 0;
};

}  // namespace vok
