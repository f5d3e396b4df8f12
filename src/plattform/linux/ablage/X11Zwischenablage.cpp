#include "plattform/linux/ablage/X11Zwischenablage.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "plattform/linux/ablage/Auswahlfenster.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::chrono::seconds kNeuVersuch{2};

class X11Zwischenablage final : public Zwischenablage {
 public:
  explicit X11Zwischenablage(const char* display) : mitName_(display != nullptr) {
    if (display != nullptr) name_ = display;
    std::lock_guard lock(sperre_);
    bereit();
  }

  std::int64_t aenderungen() override {
    std::lock_guard lock(sperre_);
    return zaehler(bereit());
  }

  std::optional<std::string> text() override {
    std::lock_guard lock(sperre_);
    ablage::Auswahlfenster* f = bereit();
    return f != nullptr ? f->text() : std::nullopt;
  }

  std::int64_t setzen(const std::string& text) override {
    std::lock_guard lock(sperre_);
    ablage::Auswahlfenster* f = bereit();
    if (f != nullptr) f->setzen(text);
    return zaehler(f);
  }

 private:
  std::int64_t zaehler(ablage::Auswahlfenster* f) { return basis_ + (f != nullptr ? f->aenderungen() : 0); }

  // The live window, or nullptr while the server cannot be reached.
  ablage::Auswahlfenster* bereit() {
    if (fenster_ && fenster_->lebt()) return fenster_.get();
    if (fenster_) {
      basis_ += fenster_->aenderungen() + 1;
      fenster_.reset();
    }
    const auto jetzt = Uhr::now();
    if (letzterVersuch_ && jetzt - *letzterVersuch_ < kNeuVersuch) return nullptr;
    letzterVersuch_ = jetzt;
    fenster_ = ablage::Auswahlfenster::oeffnen(mitName_ ? name_.c_str() : nullptr);
    return fenster_.get();
  }

  std::mutex sperre_;  // serialises the calls, which may wait for the X server
  const bool mitName_;
  std::string name_;
  std::unique_ptr<ablage::Auswahlfenster> fenster_;
  std::int64_t basis_ = 0;  // changes counted by earlier connections
  std::optional<Uhr::time_point> letzterVersuch_;
};

}  // namespace

std::unique_ptr<Zwischenablage> x11Zwischenablage(const char* display) {
  return std::make_unique<X11Zwischenablage>(display);
}

}  // namespace vok
