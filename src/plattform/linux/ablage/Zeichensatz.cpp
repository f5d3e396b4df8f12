/*
 * Converts clipboard text between Latin-1 and UTF-8 byte by byte, relying on each Latin-1 value
 * being its own code point, so no table is needed.
 */
#include "plattform/linux/ablage/Zeichensatz.h"

#include <cstdint>

namespace vok::ablage {

std::string latin1NachUtf8(std::string_view latin1) {
  std::string aus;
  aus.reserve(latin1.size() + latin1.size() / 4);
  for (const char z : latin1) {
    const auto b = static_cast<std::uint8_t>(z);
    if (b < 0x80) {
      aus.push_back(z);
    } else {
      // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
      // continuation byte.
      aus.push_back(static_cast<char>(0xC0 | (b >> 6)));
      aus.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return aus;
}

std::optional<std::string> utf8NachLatin1(std::string_view utf8) {
  std::string aus;
  aus.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(utf8[i]);
    if (b < 0x80) {
      aus.push_back(utf8[i]);
      continue;
    }
    // Only the two-byte forms of U+0080..U+00FF (lead bytes C2 and C3) fit;
    // C0/C1 would be overlong encodings of ASCII.
    if ((b != 0xC2 && b != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
    const auto folge = static_cast<std::uint8_t>(utf8[i + 1]);
    if ((folge & 0xC0) != 0x80) return std::nullopt;
    // C3 A9 gives (3 << 6) | 0x29 = 0xE9; the extra ++i then skips the continuation byte.
    aus.push_back(static_cast<char>(((b & 0x03) << 6) | (folge & 0x3F)));
    ++i;
  }
  return aus;
}

}  // namespace vok::ablage
