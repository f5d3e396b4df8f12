/*
 * Wraps a descriptor number so that moving it leaves -1 in the source, which the source's
 * destructor then skips.
 */
#pragma once
// Owning file descriptor for the session services: closed once, by its owner.

#include <unistd.h>

#include <utility>

namespace vok {

class Deskriptor {
 public:
  explicit Deskriptor(int fd = -1) : fd_(fd) {}
  Deskriptor(Deskriptor&& anderer) noexcept : fd_(std::exchange(anderer.fd_, -1)) {}
  Deskriptor& operator=(Deskriptor&& anderer) noexcept {
    // Without this check a self-move would close the descriptor and be left holding -1.
    if (this != &anderer) {
      schliessen();
      fd_ = std::exchange(anderer.fd_, -1);
    }
    return *this;
  }
  Deskriptor(const Deskriptor&) = delete;
  Deskriptor& operator=(const Deskriptor&) = delete;
  ~Deskriptor() { schliessen(); }

  int get() const { return fd_; }
  bool gueltig() const { return fd_ >= 0; }

 private:
  void schliessen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace vok
