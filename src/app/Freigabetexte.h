#pragma once
// Texts about the two permissions: the notice shown when a request is still
// refused, the log line that says why, and the notices of a stale entry and
// of a grant that needs a restart. In the current language (log: German).

#include <string>

#include "app/HinweisDaten.h"
#include "plattform/Plattform.h"

namespace vok::Freigabetexte {

// "Bildschirmaufnahme" or "Bedienungshilfen".
std::string name(FreigabeArt art);
// The log line of a refused request, e.g.
// "Hinweis: Bedienungshilfen nicht möglich (X-Server ohne XTEST)".
std::string protokoll(FreigabeArt art, const std::string& grund);
// The notice of a refused request: what is missing and what to do.
HinweisDaten abgelehnt(FreigabeArt art, const std::string& grund);
// Screen recording missing although an entry exists (a backend that
// remembers grants); its button opens the settings page.
HinweisDaten veraltet();
// Screen recording was granted and takes effect after the restart.
HinweisDaten erkannt();

}  // namespace vok::Freigabetexte
