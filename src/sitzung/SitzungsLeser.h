#pragma once
// Decodes one record from the helper into one typed call on a
// SitzungsEmpfaenger. Kinds the session does not take (the handshake's,
// the host's own, unknown ones) and binary payloads shorter than their
// minimum are dropped; text is made valid UTF-8; JSON that does not parse
// counts as an empty object and keys of the wrong type as absent. A
// malformed message never ends the session.

#include "basis/Daten.h"
#include "netz/Art.h"
#include "sitzung/SitzungsEmpfaenger.h"

namespace vok {

class SitzungsLeser {
 public:
  // True when the record was handed on, false when it was dropped.
  static bool lesen(Art art, const Daten& inhalt, SitzungsEmpfaenger& empfaenger);
};

}  // namespace vok
