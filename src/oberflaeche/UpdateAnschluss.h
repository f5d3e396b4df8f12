#pragma once
// The update service as the window sees it (UpdateQuelle over Updates).
//
// Main loop only, like the service's published fields; lives as long as the
// window that uses it and keeps the service alive.

#include <memory>

#include "oberflaeche/UpdateQuelle.h"
#include "updates/Updates.h"

namespace vok {

class UpdateAnschluss : public UpdateQuelle {
 public:
  explicit UpdateAnschluss(std::shared_ptr<Updates> updates) : updates_(std::move(updates)) {}

  Stand stand() const override;
  int beobachten(std::function<void()> geaendert) override;
  void abmelden(int nummer) override;
  void pruefen(std::function<void()> fertig) override;
  void spaeterSetzen() override;
  void spaeterLeeren() override;
  void installieren(std::function<void(std::string fehler)> fertig) override;

 private:
  std::shared_ptr<Updates> updates_;
};

}  // namespace vok
