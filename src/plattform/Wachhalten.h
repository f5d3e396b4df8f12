#pragma once
// Keeping the computer from sleeping while it can be reached unattended.
//
// Lifecycle: the Wachhalten object is made once by the platform and may be
// dropped at any time; a Wachgriff it handed out stays valid on its own.
// Releasing the Wachgriff (destroying it) lets the computer sleep again; the
// system also drops it when the process ends.
// Threads: halten() may be called from any thread; it blocks for at most the
// bounded time its implementation names (a few seconds) when the power
// manager does not answer. A Wachgriff may be destroyed on any thread.

#include <memory>

namespace vok {

class Wachgriff {
 public:
  virtual ~Wachgriff() = default;
};

class Wachhalten {
 public:
  virtual ~Wachhalten() = default;

  // Takes an idle/sleep inhibitor; none when the system refused or did not answer in time.
  virtual std::unique_ptr<Wachgriff> halten() = 0;
};

}  // namespace vok
