/*
 * Decodes UTF-8 by hand. utf8Bereinigt() does the checking and replaces what is malformed;
 * anzeigbar() runs its input through it first and can then decode without checks of its own.
 * utf8Zeichen() decodes nothing and counts by byte pattern.
 */
#include "basis/Utf8.h"

#include <algorithm>

namespace vok {

std::string utf8Bereinigt(std::string_view s) {
  static constexpr char ersatz[] = "\xEF\xBF\xBD";
  std::string aus;
  aus.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int laenge = 0;
    // Smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
    // which is below 0x80.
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
    // Stops before the first byte that is no continuation, so that byte is looked at afresh. E2 82
    // 41 ends with n = 2: one replacement, then "A" is kept.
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
  // Continuation bytes (10xxxxxx) are left out: C3 A4 is two bytes but counts one.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

namespace {

bool verborgen(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string anzeigbar(std::string_view text, std::size_t hoechstens) {
  // Only the part that can be shown is decoded, however long the text is.
  const std::string gut = utf8Bereinigt(text.substr(0, std::min(text.size(), hoechstens * 4 + 4)));
  std::string aus;
  aus.reserve(std::min(gut.size(), hoechstens * 4));
  std::size_t zeichen = 0;
  std::size_t i = 0;
  while (i < gut.size()) {
    // Tested only when another character follows, so a text of exactly `hoechstens` characters
    // gets no ellipsis here.
    if (zeichen == hoechstens) {
      aus += "\u2026";
      return aus;
    }
    const auto b = static_cast<unsigned char>(gut[i]);
    const std::size_t laenge = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = laenge == 1 ? b : laenge == 2 ? (b & 0x1F) : laenge == 3 ? (b & 0x0F) : (b & 0x07);
    // gut[i + k] stays in range because the cleaned text holds whole sequences only, even where
    // the cut above split one.
    for (std::size_t k = 1; k < laenge; ++k) c = (c << 6) | (static_cast<unsigned char>(gut[i + k]) & 0x3F);
    // Line breaks and tabs count as hidden too; each takes one place of the limit as '?'.
    if (verborgen(c)) {
      aus += '?';
    } else {
      aus.append(gut, i, laenge);
    }
    i += laenge;
    ++zeichen;
  }
  if (gut.size() < text.size() && zeichen == hoechstens) aus += "\u2026";
  return aus;
}

}  // namespace vok
