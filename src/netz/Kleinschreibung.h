#pragma once
// Locale-independent Unicode lower-casing of UTF-8 text: ICU's full case
// mapping of the root locale (U+0130 becomes "i" + U+0307, a capital sigma
// that ends a word becomes the final sigma U+03C2). Invalid UTF-8 bytes
// become U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

class Kleinschreibung {
 public:
  static std::string klein(std::string_view utf8);

  // Decoding with U+FFFD for every invalid or truncated sequence.
  static std::vector<char32_t> dekodieren(std::string_view utf8);
  static void kodieren(char32_t zeichen, std::string& ziel);
};

}  // namespace vok
