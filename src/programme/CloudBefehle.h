#pragma once
// One-shot commands for the cloud link, for administrators' scripts and
// machines without a desktop:
//   --cloud-verknuepfen ADRESSE   pairing code on standard input
//   --cloud-trennen
//   --cloud-zustand               linked yes/no, the address, the last error
// Exit codes: 0 done, 1 refused (the reason word alone on standard output,
// an explanation on standard error), 2 usage.

#include <istream>
#include <string_view>

namespace vok {

bool istCloudBefehl(std::string_view option);
// `argument`: the word after the option, or nullptr.
int cloudBefehl(std::string_view option, const char* argument, std::istream& ein);

}  // namespace vok
