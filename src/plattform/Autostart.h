#pragma once
// Starting the program when the user logs in.
//
// Lifecycle: made once by the platform and kept for the life of the process.
// Threads: any thread; each call touches only the file system and returns
// promptly. Concurrent setzen() calls are safe but the last one wins.

#include <optional>
#include <string>

namespace vok {

class Autostart {
 public:
  virtual ~Autostart() = default;

  // Turns starting at login on or off. None on success; otherwise a short
  // description of what failed, which the caller logs as "Autostart: " + text.
  virtual std::optional<std::string> setzen(bool an) = 0;

  // Whether the program will start at the next login.
  virtual bool aktiv() = 0;
};

}  // namespace vok
