#pragma once
// A helper who passed the handshake.

#include <string>

namespace vok {

struct Anmeldung {
  std::string name;
  std::string rechner;
  // Admitted with the fixed password or a cloud identity: no consent question.
  bool fest = false;

  // "name (rechner)" when the computer name adds something, else the name.
  std::string anzeige() const {
    if (!rechner.empty() && rechner != name) return name + " (" + rechner + ")";
    return name;
  }
};

}  // namespace vok
