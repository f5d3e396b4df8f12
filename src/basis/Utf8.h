#pragma once
// Text from the network: bytes decoded as UTF-8, every invalid sequence
// replaced by U+FFFD, so what is stored, shown or logged is valid text.

#include <string>
#include <string_view>

#include "basis/Daten.h"

namespace vok {

std::string utf8Bereinigt(std::string_view bytes);
inline std::string utf8Bereinigt(const Daten& d) {
  return utf8Bereinigt(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace vok
