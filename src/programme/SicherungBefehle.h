#pragma once
// One-shot commands of vok-remote for the settings backup.
// Exit codes: 0 done, 1 refused (the message is printed), 2 usage.

#include <string>

namespace vok {

class Plattform;

int sicherungExportieren(const std::string& datei, Plattform& plattform);
int sicherungImportieren(const std::string& datei);

}  // namespace vok
