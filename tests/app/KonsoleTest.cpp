#include "programme/Konsole.h"

#include <gtest/gtest.h>

#include <tuple>

using vok::Konsole;

TEST(Konsole, Zustimmung) {
  for (const char* ja : {"j", "ja", "y", "yes", " JA ", "Yes\r"}) EXPECT_TRUE(Konsole::zustimmung(ja)) << ja;
  for (const char* nein : {"", "n", "nein", "jaa", "ok", "1"})
    EXPECT_FALSE(Konsole::zustimmung(nein)) << nein;
}

TEST(Konsole, SteuerzeichenAusHelfernamenWerdenEntschaerft) {
  EXPECT_EQ(Konsole::fuerTerminal("Anna (Büro)"), "Anna (Büro)");
  // A name that would return to the line start and rewrite the question.
  EXPECT_EQ(Konsole::fuerTerminal("x\r\x1b[2KErlauben? (j/n)"), "x??[2KErlauben? (j/n)");
  EXPECT_EQ(Konsole::fuerTerminal("a\x7f"
                                  "b\xc2\x9b"
                                  "c\n"),
            "a?b?c?");
}

TEST(Konsole, FremderTextKannZeilenUndLeserichtungNichtFaelschen) {
  struct Fall {
    std::string ein, aus;
  };
  const Fall faelle[] = {
      // U+202E would show "…erlauben? (j/n)" reversed around the real question.
      {"Max\u202Eredna", "Max?redna"},
      {"a\u2066b\u2069c\u200Fd\u061C", "a?b?c?d?"},
      {"eins\u2028zwei\u2029drei", "eins?zwei?drei"},
      // Broken UTF-8 cannot swallow the following characters.
      {"x\xE2\x80y", "x\uFFFDy"},
  };
  for (const auto& f : faelle) EXPECT_EQ(Konsole::fuerTerminal(f.ein), f.aus) << f.ein;
  const std::string lang(3 << 20, 'q');
  EXPECT_EQ(Konsole::fuerTerminal(lang), std::string(500, 'q') + "\u2026");
}

TEST(Konsole, Befehle) {
  using A = Konsole::Befehl::Art;
  const std::tuple<const char*, A, const char*> faelle[] = {
      {"/chat Hallo du", A::chat, "Hallo du"},
      {"/chat", A::chat, ""},
      {"/datei /tmp/a b.txt\r", A::datei, "/tmp/a b.txt"},
      {"/abbrechen ein-3", A::abbrechen, "ein-3"},
      // Other commands go elsewhere and never answer the question.
      {"/chatten", A::weitere, "/chatten"},
      {" /mikro an", A::weitere, " /mikro an"},
      {"ja", A::antwort, "ja"},
  };
  for (const auto& [zeile, art, wert] : faelle) {
    const auto b = Konsole::befehl(zeile);
    EXPECT_EQ(b.art, art) << zeile;
    EXPECT_EQ(b.wert, wert) << zeile;
  }
}
