/*
 * Checks the session log through its real file, placed in a temporary folder. schreiben() may
 * return before its line is on disk, so the tests call warten() before they look at the file.
 * Covered are the line format, the order of lines, the shortening of a large file, a folder that
 * cannot be created, and text that tries to forge lines.
 */
#include "app/Protokoll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "TempOrdner.h"

using namespace vok;

namespace {

class ProtokollTest : public ::testing::Test {
 protected:
  // The log path follows XDG_DATA_HOME, so this must happen before the first datei() or
  // schreiben().
  void SetUp() override { setenv("XDG_DATA_HOME", ordner.pfad().c_str(), 1); }
  void TearDown() override {
    // Pending lines must be written while the variable still points to the test folder; ordner is
    // removed only after TearDown().
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }
  std::string lesen() {
    Protokoll::warten();
    std::ifstream f(Protokoll::datei(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void fuellen(std::size_t groesse) {
    std::ofstream f(Protokoll::datei(), std::ios::binary);
    std::string block(groesse, 'x');
    // A letter every 1000 bytes makes a cut at the wrong offset visible: byte 27000 holds 'b', its
    // neighbours 'x'.
    for (std::size_t i = 0; i < groesse; i += 1000) block[i] = static_cast<char>('a' + (i / 1000) % 26);
    f << block;
  }
  TempOrdner ordner;
};

}  // namespace

TEST_F(ProtokollTest, ErsteZeileLegtOrdnerUndDateiAn) {
  Protokoll::schreiben("Anfrage abgelehnt");
  auto inhalt = lesen();
  EXPECT_EQ(Protokoll::datei(), ordner.pfad() / "VOK Remote macOS Client" / "sitzung.log");
  EXPECT_TRUE(
      std::regex_match(inhalt, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  Anfrage abgelehnt\n")))
      << inhalt;
}

TEST_F(ProtokollTest, ZeilenInAufrufreihenfolgeUnverfaelscht) {
  for (int i = 0; i < 500; ++i) Protokoll::schreiben("Zeile " + std::to_string(i));
  Protokoll::schreiben("zwei\nZeilen");
  auto inhalt = lesen();
  std::size_t pos = 0;
  for (int i = 0; i < 500; ++i) {
    // Searching on from the previous match proves the order. The line break in the pattern keeps
    // "Zeile 1" from matching "Zeile 10".
    auto n = inhalt.find("  Zeile " + std::to_string(i) + "\n", pos);
    ASSERT_NE(n, std::string::npos) << i;
    pos = n;
  }
  // One call, one line: a line break in the text cannot start another.
  EXPECT_NE(inhalt.find("  zwei?Zeilen\n"), std::string::npos);
}

TEST_F(ProtokollTest, GrenzeGenauZweiMillionenWirdNichtGekuerzt) {
  fuellen(2'000'000);
  Protokoll::schreiben("danach");
  auto inhalt = lesen();
  // Exactly 2,000,000 bytes are still within the limit, so the new line is simply appended.
  EXPECT_EQ(inhalt.size(), 2'000'000 + Protokoll::zeile("danach").size());
}

TEST_F(ProtokollTest, DarueberAufLetzteMillionGekuerzt) {
  fuellen(2'000'001);
  std::string vorher;
  {
    std::ifstream f(Protokoll::datei(), std::ios::binary);
    vorher.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  Protokoll::schreiben("danach");
  auto inhalt = lesen();
  const auto zeile = Protokoll::zeile("danach");
  ASSERT_EQ(inhalt.size(), 1'000'000 + zeile.size());
  // Of 2,000,001 bytes the last 1,000,000 stay, so the kept part starts at offset 1,000,001. The
  // new line follows after the cut and is not counted in it.
  EXPECT_EQ(inhalt.substr(0, 1'000'000), vorher.substr(1'000'001));
  // The first 19 characters are the date and time, which may differ by a second between the two
  // calls.
  EXPECT_EQ(inhalt.substr(1'000'000).substr(19), zeile.substr(19));
}

TEST_F(ProtokollTest, UnbeschreibbarerOrdnerBlockiertNicht) {
  // A file where the folder should be: the folder cannot be created.
  std::ofstream(ordner.pfad() / "VOK Remote macOS Client") << "kein Ordner";
  for (int i = 0; i < 100; ++i) Protokoll::schreiben("verloren");
  Protokoll::warten();
  std::ifstream f(ordner.pfad() / "VOK Remote macOS Client");
  std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(inhalt, "kein Ordner");
}

TEST_F(ProtokollTest, FremderTextErgibtGenauEineBegrenzteZeile) {
  // A helper named so that its disconnect would add a forged line.
  Protokoll::schreiben("Getrennt von Max\n2026-01-01 10:00:00  Getrennt von Moritz\r");
  Protokoll::schreiben(std::string(3 << 20, 'q'));
  const auto inhalt = lesen();
  EXPECT_EQ(std::count(inhalt.begin(), inhalt.end(), '\n'), 2);
  EXPECT_NE(inhalt.find("Max?2026-01-01 10:00:00  Getrennt von Moritz?\n"), std::string::npos);
  // The second text has 3,145,728 characters, so this holds only if schreiben() shortens it.
  EXPECT_LT(inhalt.size(), 2 * Protokoll::zeichenGrenze);
}
