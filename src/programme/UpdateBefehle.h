#pragma once
// One-shot commands of vok-remote for updates.
// Exit codes: 0 done, 1 refused (the reason is printed), 2 usage.

#include "updates/UpdateKonfig.h"

namespace vok {

// Prints the newer version and its note, or "aktuell".
int updatePruefen(const UpdateKonfig& konfig);
// Installs a newer signed version and restarts into it with the same arguments.
int updateInstallieren(const UpdateKonfig& konfig);

}  // namespace vok
