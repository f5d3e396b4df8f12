#pragma once
// A descriptor that a poll() can wait on and any thread can make readable:
// the one way a blocked loop is woken (closing a channel, stopping a thread).
//
// Lifecycle: made ready in the constructor; gueltig() is false when the
// system had no descriptor to give, and callers then treat the object as
// unusable (a connection is dropped, never the host).
// Threads: wecken() and leeren() from any thread.

#include "basis/Fd.h"

namespace vok {

class Wecker {
 public:
  Wecker();
  Wecker(const Wecker&) = delete;
  Wecker& operator=(const Wecker&) = delete;

  bool gueltig() const { return fd_.gueltig(); }
  // Readable from now until leeren(); for poll() with POLLIN.
  int fd() const { return fd_.get(); }
  void wecken() const;
  void leeren() const;

 private:
  Fd fd_;
};

}  // namespace vok
