#pragma once
// A private Xvfb for one test, on a free display number it picks itself
// (-displayfd) or on a given one (to bring a server back), killed when the
// object goes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vok::test {

class Xvfb {
 public:
  // 640x480 on a free display number, or on `nummer`.
  explicit Xvfb(std::optional<int> nummer = std::nullopt);
  Xvfb(int breite, int hoehe);
  // `schirm` as Xvfb takes it, e.g. "1280x800x24"; `zusatz`: more options
  // for the server (e.g. "-extension", "XTEST" for one without XTEST).
  explicit Xvfb(const std::string& schirm, std::optional<int> nummer = std::nullopt,
                const std::vector<std::string>& zusatz = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return nummer_ >= 0; }
  int nummer() const { return nummer_; }
  const char* name() const { return name_.c_str(); }
  // Runs a program with DISPLAY set to this server; its exit status.
  int ausfuehren(const std::vector<std::string>& befehl) const;
  void beenden();

 private:
  pid_t pid_ = -1;
  int nummer_ = -1;
  std::string name_;
};

}  // namespace vok::test
