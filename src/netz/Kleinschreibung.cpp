/*
 * Lower-cases UTF-8 text in three stages: klein() repairs the input by decoding and re-encoding
 * it, converts it to UTF-16 for ICU, and converts the mapped result back. The ICU conversions run
 * twice, first to learn the length and then to fill a buffer of that size. If ICU reports a
 * failure, the repaired text comes back with its case unchanged.
 */
#include "netz/Kleinschreibung.h"

#include <unicode/ustring.h>

#include <algorithm>

namespace vok {

std::vector<char32_t> Kleinschreibung::dekodieren(std::string_view utf8) {
  std::vector<char32_t> aus;
  aus.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t laenge = 0;
    char32_t wert = 0;
    char32_t kleinster = 0;
    if (b < 0x80) {
      aus.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The lead byte gives the length, the first payload bits and the smallest value that needs
      // this length. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
      laenge = 2, wert = b & 0x1Fu, kleinster = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      laenge = 3, wert = b & 0x0Fu, kleinster = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      laenge = 4, wert = b & 0x07u, kleinster = 0x10000;
    }
    std::size_t gelesen = 1;
    bool gut = laenge > 0;
    while (gut && gelesen < laenge) {
      if (i + gelesen >= utf8.size()) {
        gut = false;
        break;
      }
      const auto f = static_cast<unsigned char>(utf8[i + gelesen]);
      if ((f & 0xC0u) != 0x80u) {
        gut = false;
        break;
      }
      wert = (wert << 6) | (f & 0x3Fu);
      ++gelesen;
    }
    // Rejects overlong forms, surrogates and values beyond Unicode: E0 80 80 yields 0, below
    // 0x800.
    if (gut && (wert < kleinster || wert > 0x10FFFF || (wert >= 0xD800 && wert <= 0xDFFF))) gut = false;
    aus.push_back(gut ? wert : U'\uFFFD');
    // A broken sequence skips only the bytes that fitted: E2 82 41 gives one U+FFFD for the first
    // two, and 41 is then read as "A".
    i += gut ? laenge : std::max<std::size_t>(1, gelesen);
  }
  return aus;
}

// Does not check its input; surrogates and values above 0x10FFFF must be kept out by the caller,
// as dekodieren() does.
void Kleinschreibung::kodieren(char32_t z, std::string& ziel) {
  if (z < 0x80) {
    ziel.push_back(static_cast<char>(z));
  } else if (z < 0x800) {
    ziel.push_back(static_cast<char>(0xC0 | (z >> 6)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  } else if (z < 0x10000) {
    ziel.push_back(static_cast<char>(0xE0 | (z >> 12)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  } else {
    ziel.push_back(static_cast<char>(0xF0 | (z >> 18)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 12) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | ((z >> 6) & 0x3F)));
    ziel.push_back(static_cast<char>(0x80 | (z & 0x3F)));
  }
}

std::string Kleinschreibung::klein(std::string_view utf8) {
  // Invalid bytes become U+FFFD first, so ICU sees valid text only.
  std::string sauber;
  sauber.reserve(utf8.size());
  for (const char32_t z : dekodieren(utf8)) kodieren(z, sauber);
  UErrorCode f = U_ZERO_ERROR;
  int32_t laenge = 0;
  u_strFromUTF8(nullptr, 0, &laenge, sauber.data(), static_cast<int32_t>(sauber.size()), &f);
  // Measuring without a buffer reports an overflow as its normal result, so that code is no
  // failure here.
  if (f != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(f)) return sauber;
  std::u16string ein(static_cast<std::size_t>(laenge), u'\0');
  // ICU functions do nothing when entered with a failure code, so it is reset before each call.
  f = U_ZERO_ERROR;
  u_strFromUTF8(ein.data(), laenge, nullptr, sauber.data(), static_cast<int32_t>(sauber.size()), &f);
  if (U_FAILURE(f)) return sauber;
  // Full lower-casing of the root locale: İ becomes "i" + U+0307, a capital
  // sigma at the end of a word the final sigma; never the Turkish rules.
  f = U_ZERO_ERROR;
  // Measured separately because the mapping can change the length, as with İ, which grows from one
  // unit to two.
  const int32_t kleinLaenge = u_strToLower(nullptr, 0, ein.data(), laenge, "", &f);
  if (f != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(f)) return sauber;
  std::u16string klein(static_cast<std::size_t>(kleinLaenge), u'\0');
  f = U_ZERO_ERROR;
  u_strToLower(klein.data(), kleinLaenge, ein.data(), laenge, "", &f);
  if (U_FAILURE(f)) return sauber;
  f = U_ZERO_ERROR;
  int32_t ausLaenge = 0;
  u_strToUTF8(nullptr, 0, &ausLaenge, klein.data(), kleinLaenge, &f);
  std::string aus(static_cast<std::size_t>(ausLaenge), '\0');
  f = U_ZERO_ERROR;
  u_strToUTF8(aus.data(), ausLaenge, nullptr, klein.data(), kleinLaenge, &f);
  return U_FAILURE(f) ? sauber : aus;
}

}  // namespace vok
