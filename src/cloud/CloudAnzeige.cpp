/*
 * Keeps a copy of the module's state for the window and calls registered observers after each
 * refresh. The module posts its change callback to the loop, which runs aktualisieren(): the copy
 * is replaced first, then the observers run, so an observer that reads the getters sees the new
 * values. The getters read only the copy.
 */
#include "cloud/CloudAnzeige.h"

#include <mutex>

namespace vok {
namespace {
std::mutex gemeinsamSperre;
std::shared_ptr<CloudAnzeige> gemeinsameAnzeige;
}  // namespace

std::shared_ptr<CloudAnzeige> CloudAnzeige::erstellen(std::shared_ptr<CloudModul> modul) {
  auto a = std::make_shared<CloudAnzeige>(modul);
  std::weak_ptr<CloudAnzeige> schwach = a;
  // The module stores this callback and the mirror owns the module, so a strong pointer here would
  // form a cycle that frees neither.
  modul->setzeGeaendert([schwach] {
    if (auto anzeige = schwach.lock()) anzeige->aktualisieren();
  });
  std::lock_guard lock(gemeinsamSperre);
  gemeinsameAnzeige = a;
  return a;
}

std::shared_ptr<CloudAnzeige> CloudAnzeige::gemeinsam() {
  std::lock_guard lock(gemeinsamSperre);
  return gemeinsameAnzeige;
}

CloudAnzeige::CloudAnzeige(std::shared_ptr<CloudModul> modul)
    : modul_(std::move(modul)), zustand_(modul_->zustand()) {}

void CloudAnzeige::aktualisieren() {
  zustand_ = modul_->zustand();
  // A copy: an observer may register or leave while being called.
  const auto beobachter = beobachter_;
  for (const auto& [nummer, b] : beobachter) b();
}

bool CloudAnzeige::verknuepft() const {
  const auto it = zustand_.find("verknuepft");
  if (it == zustand_.end()) return false;
  const bool* b = it->second.als<bool>();
  return b != nullptr && *b;
}

std::string CloudAnzeige::text(const char* schluessel) const {
  const auto it = zustand_.find(schluessel);
  if (it == zustand_.end()) return "";
  const std::string* t = it->second.als<std::string>();
  return t != nullptr ? *t : "";
}

std::string CloudAnzeige::basis() const {
  return text("basis");
}
std::string CloudAnzeige::fehler() const {
  return text("fehler");
}

int CloudAnzeige::beobachten(std::function<void()> beobachter) {
  // Counted up before use, so the first number is 1 and a number is not given out again after
  // abmelden().
  beobachter_.emplace_back(++letzte_, std::move(beobachter));
  return letzte_;
}

void CloudAnzeige::abmelden(int nummer) {
  std::erase_if(beobachter_, [nummer](const auto& e) { return e.first == nummer; });
}

}  // namespace vok
