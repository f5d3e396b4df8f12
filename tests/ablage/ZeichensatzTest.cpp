/*
 * Checks the conversion between Latin-1 and UTF-8 in both directions: one way succeeds for the
 * byte strings tried here, the other yields nothing when the text is malformed or has a character
 * Latin-1 lacks.
 */
#include "plattform/linux/ablage/Zeichensatz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vok::ablage {
namespace {

TEST(Zeichensatz, Latin1WirdUtf8) {
  EXPECT_EQ(latin1NachUtf8(""), "");
  EXPECT_EQ(latin1NachUtf8("Hallo\n\t"), "Hallo\n\t");
  // The literal is split because a hex escape swallows the hex digits after it, so \xDFe would be
  // read as one number.
  EXPECT_EQ(latin1NachUtf8("Gr\xFC\xDF"
                           "e"),
            "Grüße");
  EXPECT_EQ(latin1NachUtf8("\x80\xA0\xFF"), "\u0080\u00A0\u00FF");
  // The length 3 keeps the zero byte and the b, since a bare literal would end at the zero.
  EXPECT_EQ(latin1NachUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Zeichensatz, Utf8WirdLatin1WoDarstellbar) {
  struct Fall {
    std::string utf8;
    std::optional<std::string> latin1;
  };
  const Fall faelle[] = {
      {"", ""},
      {"Hallo Welt", "Hallo Welt"},
      {"Grüße",
       "Gr\xFC\xDF"
       "e"},
      {"\u0080\u00A0\u00FF", "\x80\xA0\xFF"},
      {"✓", std::nullopt},        // beyond U+00FF
      {"Grüße ✓", std::nullopt},  // one such character spoils the whole text
      {"\u0100", std::nullopt},   // the first code point past Latin-1
      {"\xC3", std::nullopt},     // cut-off sequence
      {"\xC3"
       "A",
       std::nullopt},              // lead byte without continuation
      {"\xC1\x81", std::nullopt},  // overlong 'A'
      {"\x80", std::nullopt},      // stray continuation byte
      {"\xF0\x9F\x98\x80", std::nullopt},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(utf8NachLatin1(f.utf8), f.latin1) << f.utf8;
  }
}

TEST(Zeichensatz, HinUndZurueckFuerAlleLatin1Zeichen) {
  std::string alle;
  for (int i = 0; i < 256; ++i) alle.push_back(static_cast<char>(i));
  EXPECT_EQ(utf8NachLatin1(latin1NachUtf8(alle)), alle);
}

}  // namespace
}  // namespace vok::ablage
