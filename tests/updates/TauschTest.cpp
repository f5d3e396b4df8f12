/*
 * Checks how Tausch::tauschen puts a new program folder in the place of the old one, using two
 * real folders told apart by a version file. It tries a single exchange first and falls back to
 * separate renames when the system does not offer one. The steps are replaceable functions that
 * report failure through -1 and errno, which lets the tests force each path.
 */
#include "updates/Tausch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "TempOrdner.h"

using namespace vok;

namespace {

std::string inhalt(const std::filesystem::path& ordner) {
  std::ifstream f(ordner / "version");
  std::string s;
  std::getline(f, s);
  return s;
}

struct Ordner {
  TempOrdner t;
  // Both folders share one parent, so real renames stay within one file system.
  std::filesystem::path alt = t.pfad() / "vok-remote";
  std::filesystem::path neu = t.pfad() / ".vok-remote.neu";
  Ordner() {
    std::filesystem::create_directory(alt);
    std::filesystem::create_directory(neu);
    std::ofstream(alt / "version") << "alt";
    std::ofstream(neu / "version") << "neu";
  }
};

}  // namespace

TEST(Tausch, AtomarMitRenameExchange) {
  Ordner o;
  ASSERT_EQ(Tausch::tauschen(o.neu, o.alt), std::nullopt);
  EXPECT_EQ(inhalt(o.alt), "neu");
  EXPECT_EQ(inhalt(o.neu), "alt");
}

TEST(Tausch, ZweiSchritteOhneExchange) {
  Ordner o;
  auto s = Tausch::systemSchritte();
  s.austauschen = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  ASSERT_EQ(Tausch::tauschen(o.neu, o.alt, s), std::nullopt);
  EXPECT_EQ(inhalt(o.alt), "neu");
  EXPECT_EQ(inhalt(o.neu), "alt");
}

TEST(Tausch, ZweiterSchrittScheitertAlterOrdnerKommtZurueck) {
  Ordner o;
  auto s = Tausch::systemSchritte();
  s.austauschen = [](const char*, const char*) {
    errno = ENOSYS;
    return -1;
  };
  int aufrufe = 0;
  s.umbenennen = [&aufrufe](const char* von, const char* nach) {
    // Fails the second rename only. The later one that brings the old folder back reaches the real
    // rename.
    if (++aufrufe == 2) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(von, nach);
  };
  auto fehler = Tausch::tauschen(o.neu, o.alt, s);
  ASSERT_TRUE(fehler);
  EXPECT_EQ(inhalt(o.alt), "alt");
  EXPECT_EQ(inhalt(o.neu), "neu");
}

TEST(Tausch, AndererFehlerDerExchangeAendertNichts) {
  Ordner o;
  auto s = Tausch::systemSchritte();
  s.austauschen = [](const char*, const char*) {
    // Unlike EINVAL and ENOSYS above, EACCES does not mean that the exchange is unsupported, so no
    // rename may be tried.
    errno = EACCES;
    return -1;
  };
  int aufrufe = 0;
  s.umbenennen = [&aufrufe](const char*, const char*) { return ++aufrufe, 0; };
  EXPECT_TRUE(Tausch::tauschen(o.neu, o.alt, s));
  EXPECT_EQ(aufrufe, 0);
  EXPECT_EQ(inhalt(o.alt), "alt");
}
