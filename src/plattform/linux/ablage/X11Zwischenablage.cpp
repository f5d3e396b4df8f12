#include "plattform/linux/ablage/X11Zwischenablage.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "plattform/linux/ablage/Auswahlfenster.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::chrono::seconds neuVersuch{2};

class X11Zwischenablage final : public Zwischenablage {
 public:
  explicit X11Zwischenablage(const char* display) : mitName_(display != nullptr) {
    if (display != nullptr) name_ = display;
    std::lock_guard lock(sperre_);
    bereit();
  }

  std::int64_t zahl() override {
    std::lock_guard lock(sperre_);
    const auto f = bereit();
    return basis_ + (f ? f->zahl() : 0);
  }

  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) override {
    const auto f = fenster();
    return f ? f->lesen(hoechstens, frist) : std::nullopt;
  }

  std::int64_t setzen(std::string text) override {
    if (const auto f = fenster()) f->setzen(std::move(text));
    return zahl();
  }

  std::unique_ptr<Abo> beobachten(std::function<void()> geaendert) override {
    return melder_.hinzufuegen(std::move(geaendert));
  }

 private:
  std::shared_ptr<ablage::Auswahlfenster> fenster() {
    std::lock_guard lock(sperre_);
    return bereit();
  }

  // The live window, or nullptr while the server cannot be reached.
  std::shared_ptr<ablage::Auswahlfenster> bereit() {
    if (fenster_ && fenster_->lebt()) return fenster_;
    if (fenster_) {
      basis_ += fenster_->zahl() + 1;
      fenster_.reset();
    }
    const auto jetzt = Uhr::now();
    if (letzterVersuch_ && jetzt - *letzterVersuch_ < neuVersuch) return nullptr;
    letzterVersuch_ = jetzt;
    // A copy of the list shares its subscribers and outlives this object's
    // windows, which may still finish a call after we are gone.
    fenster_ = ablage::Auswahlfenster::oeffnen(mitName_ ? name_.c_str() : nullptr,
                                               [melder = melder_]() mutable { melder.melden(); });
    return fenster_;
  }

  // Guards the fields below only: reading and taking run outside it, so a
  // slow owner holds up neither the counter nor a taking.
  std::mutex sperre_;
  const bool mitName_;
  std::string name_;
  // Shared with calls in progress, which finish on a window that was
  // replaced meanwhile.
  std::shared_ptr<ablage::Auswahlfenster> fenster_;
  std::int64_t basis_ = 0;  // changes counted by earlier connections
  std::optional<Uhr::time_point> letzterVersuch_;
  Meldeliste melder_;
};

}  // namespace

std::unique_ptr<Zwischenablage> x11Zwischenablage(const char* display) {
  return std::make_unique<X11Zwischenablage>(display);
}

}  // namespace vok
