#pragma once
// Text from the network: bytes decoded as UTF-8, every invalid sequence
// replaced by U+FFFD, so what is stored, shown or logged is valid text.

#include <string>
#include <string_view>

#include "basis/Daten.h"

namespace vok {

std::string utf8Bereinigt(std::string_view bytes);
// Characters (code points) of valid UTF-8 text; invalid bytes count one each.
std::size_t utf8Zeichen(std::string_view text);
// Text from outside made safe to show on one line of a log or a terminal:
// valid UTF-8; control characters, line and paragraph separators and the
// bidirectional controls that could reorder what is shown each become '?';
// at most `hoechstens` characters, a longer text cut with "…".
std::string anzeigbar(std::string_view text, std::size_t hoechstens);
inline std::string utf8Bereinigt(const Daten& d) {
  return utf8Bereinigt(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace vok
