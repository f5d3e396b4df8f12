#include "basis/Utf8.h"

namespace vok {

std::string utf8Bereinigt(std::string_view s) {
  static constexpr char ersatz[] = "\xEF\xBF\xBD";
  std::string aus;
  aus.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int laenge = 0;
    char32_t min = 0;
    if (b < 0x80) {
      aus += static_cast<char>(b);
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      laenge = 2;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      laenge = 3;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      laenge = 4;
      min = 0x10000;
    }
    char32_t wert = laenge == 2 ? (b & 0x1F) : laenge == 3 ? (b & 0x0F) : (b & 0x07);
    int n = 1;
    while (laenge > 0 && n < laenge && i + static_cast<std::size_t>(n) < s.size() &&
           (static_cast<unsigned char>(s[i + static_cast<std::size_t>(n)]) & 0xC0) == 0x80) {
      wert = (wert << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(n)]) & 0x3F);
      ++n;
    }
    if (laenge == 0 || n < laenge || wert < min || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF)) {
      // One replacement per maximal invalid prefix, as decoders commonly do.
      aus += ersatz;
      i += laenge == 0 ? 1 : static_cast<std::size_t>(n);
      continue;
    }
    aus.append(s.substr(i, static_cast<std::size_t>(laenge)));
    i += static_cast<std::size_t>(laenge);
  }
  return aus;
}

std::size_t utf8Zeichen(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace vok
