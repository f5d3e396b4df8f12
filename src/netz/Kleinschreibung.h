#pragma once
// Locale-independent Unicode lower-casing of UTF-8 text, without ICU.
//
// Coverage: the complete simple lower-case mapping of Unicode 14 (every code
// point whose lower case is one other code point: Latin and all its
// extensions, Greek, Cyrillic, Armenian, Georgian, Cherokee, Glagolitic,
// Coptic, Deseret, Osage, Adlam, fullwidth forms and the rest), plus the two
// context rules of full lower-casing: U+0130 becomes "i" + U+0307, and a
// capital sigma that ends a word becomes the final sigma U+03C2 (a word
// letter is approximated as a code point that has a case mapping or is the
// target of one). Invalid UTF-8 bytes become U+FFFD.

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
  // Simple mapping of one code point (itself when it has no lower case).
  static char32_t einfach(char32_t zeichen);
  static bool hatFall(char32_t zeichen);
};

}  // namespace vok
