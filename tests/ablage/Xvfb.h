#pragma once
// A private Xvfb for one test, killed when the object goes.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vok::test {

class Xvfb {
 public:
  // On a free display number, or on `nummer` (to bring a server back).
  explicit Xvfb(std::optional<int> nummer = std::nullopt);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return nummer_ >= 0; }
  int nummer() const { return nummer_; }
  const char* name() const { return name_.c_str(); }
  void beenden();

 private:
  pid_t pid_ = -1;
  int nummer_ = -1;
  std::string name_;
};

}  // namespace vok::test
