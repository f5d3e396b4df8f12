#pragma once
// A headless sway (wlroots) compositor of its own for one test: private
// runtime folder, no X display, no input devices. sway refuses to run as
// root, so under root it runs as nobody; root's clients reach its socket
// anyway. Killed when the object goes.
//
// Also runs wl-copy and wl-paste against it, playing the desktop's other
// programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vok::test {

class Sway {
 public:
  Sway();
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // Empty when it started; else why not (for GTEST_SKIP).
  const std::string& fehler() const { return fehler_; }
  // The socket's full path, as wl_display_connect takes it.
  std::string anzeige() const { return (laufzeit_ / socket_).native(); }
  const std::filesystem::path& laufzeit() const { return laufzeit_; }
  const std::string& socket() const { return socket_; }
  // SIGKILL: the compositor goes away without a goodbye.
  void toeten();

  // wl-copy with `text` on its standard input and the options given (it
  // forks to serve and ends with the compositor); true when it took the
  // clipboard.
  bool kopieren(const std::string& text, const std::vector<std::string>& optionen = {}) const;
  // wl-paste's output with the options given; none when it failed or did
  // not end within `frist`.
  std::optional<std::string> einfuegen(const std::vector<std::string>& optionen = {},
                                       std::chrono::milliseconds frist = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path ordner_, laufzeit_;
  std::string socket_;
  std::string fehler_;
  pid_t pid_ = -1;
};

}  // namespace vok::test
