#pragma once
// The window's mirror of the cloud link: a copy of CloudModul::zustand(),
// refreshed on the main loop whenever the module says it may have changed.
//
// Lifecycle: made on the main loop once the module exists; it installs
// itself as the module's `geaendert` callback, held weakly, so a change
// after the mirror is gone does nothing.
// Threads: main loop only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Wert.h"
#include "cloud/CloudModul.h"

namespace vok {

class CloudAnzeige : public std::enable_shared_from_this<CloudAnzeige> {
 public:
  static std::shared_ptr<CloudAnzeige> erstellen(std::shared_ptr<CloudModul> modul);
  static std::shared_ptr<CloudAnzeige> gemeinsam();

  const Wert::Woerterbuch& zustand() const { return zustand_; }
  // false when missing or of another type.
  bool verknuepft() const;
  // "" when missing or of another type.
  std::string basis() const;
  std::string fehler() const;

  // Called after zustand() changed; returns a number for abmelden().
  int beobachten(std::function<void()> beobachter);
  void abmelden(int nummer);

  explicit CloudAnzeige(std::shared_ptr<CloudModul> modul);

 private:
  void aktualisieren();
  std::string text(const char* schluessel) const;

  std::shared_ptr<CloudModul> modul_;
  Wert::Woerterbuch zustand_;
  std::vector<std::pair<int, std::function<void()>>> beobachter_;
  int letzte_ = 0;
};

}  // namespace vok
