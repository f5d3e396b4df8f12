/*
 * Holds one descriptor, with -1 as the empty state. Moves leave -1 behind, so the moved-from
 * destructor closes nothing.
 */
#pragma once
// Owning file descriptor: closed exactly once, when the owner goes.

#include <unistd.h>

#include <utility>

namespace vok {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& anderer) noexcept : fd_(std::exchange(anderer.fd_, -1)) {}
  Fd& operator=(Fd&& anderer) noexcept {
    // Without this check a self-move would close the descriptor and keep nothing.
    if (this != &anderer) {
      schliessen();
      fd_ = std::exchange(anderer.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { schliessen(); }

  int get() const { return fd_; }
  bool gueltig() const { return fd_ >= 0; }
  // Gives up ownership: closing is now the caller's job.
  int freigeben() { return std::exchange(fd_, -1); }

 private:
  void schliessen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

}  // namespace vok
