#include "basis/Zeitgeber.h"

#include <condition_variable>
#include <mutex>

namespace vok {
namespace {

class Systemzeitgeber final : public Zeitgeber {
 public:
  Zeitpunkt jetzt() override { return std::chrono::steady_clock::now(); }

  bool schlafen(std::chrono::milliseconds dauer, std::stop_token halt) override {
    // A condition nobody signals: only the stop request or the time ends the wait.
    std::mutex sperre;
    std::condition_variable_any nie;
    std::unique_lock lock(sperre);
    return !nie.wait_for(lock, halt, dauer, [] { return false; }) && !halt.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Zeitgeber> Zeitgeber::system() {
  static const auto uhr = std::make_shared<Systemzeitgeber>();
  return uhr;
}

}  // namespace vok
