#pragma once
// What a session asks of the service. Called on session threads; the
// service hands anything visible to its main loop and never blocks here.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ChatZeile.h"

namespace vok {

class SitzungsDienst {
 public:
  virtual ~SitzungsDienst() = default;
  virtual void chatEmpfangen(std::string text) = 0;
  virtual void helferSpricht(bool an) = 0;
  virtual void schwarzbildErkannt() = 0;
  // Kind 23: "min" minimises the program's window, anything else brings it forward.
  virtual void fensterBefehl(std::string befehl) = 0;
  // A transfer starts; later changes by its id (fertig -1: unchanged; no
  // zustand: unchanged).
  virtual void uebertragung(Uebertragung u) = 0;
  virtual void fortschritt(const std::string& id, std::int64_t fertig,
                           std::optional<std::string> zustand) = 0;
};

}  // namespace vok
