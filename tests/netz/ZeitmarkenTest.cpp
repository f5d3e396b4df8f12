#include "basis/Zeitmarken.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vok;
using zeitmarken::Stufe;

namespace {

std::int64_t jetztNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The latency benchmark lines these marks up with another process's clock
// readings: stage and time must come back exactly, in order, and a full
// store must drop marks rather than write past its end.
TEST(Zeitmarken, AusOhneDateiSonstJedeMarkeMitStufeUndZeit) {
  const auto datei =
      std::filesystem::temp_directory_path() / ("vok-zeitmarken-" + std::to_string(::getpid()));
  std::filesystem::remove(datei);

  ::unsetenv("VOK_ZEITMARKEN");
  zeitmarken::einrichten();
  zeitmarken::setzen(Stufe::eingabe);
  zeitmarken::schreiben();
  EXPECT_FALSE(std::filesystem::exists(datei));

  ::setenv("VOK_ZEITMARKEN", datei.c_str(), 1);
  zeitmarken::einrichten();
  const std::int64_t vorher = jetztNs();
  const std::vector<Stufe> folge = {Stufe::eingabe, Stufe::eingespeist, Stufe::geweckt,  Stufe::lesen,
                                    Stufe::gelesen, Stufe::kodiert,     Stufe::abgeholt, Stufe::gesendet};
  for (Stufe s : folge) zeitmarken::setzen(s);
  const std::int64_t nachher = jetztNs();
  // Far more marks than there is room for, from two threads.
  std::thread a([] {
    for (std::size_t i = 0; i < zeitmarken::platz; ++i) zeitmarken::setzen(Stufe::gesendet);
  });
  for (std::size_t i = 0; i < zeitmarken::platz; ++i) zeitmarken::setzen(Stufe::kodiert);
  a.join();
  zeitmarken::schreiben();

  std::ifstream ein(datei);
  std::vector<std::pair<std::string, std::int64_t>> zeilen;
  std::string stufe;
  std::int64_t ns = 0;
  while (ein >> stufe >> ns) zeilen.emplace_back(stufe, ns);
  ASSERT_EQ(zeilen.size(), zeitmarken::platz);
  std::int64_t letzte = vorher;
  for (std::size_t i = 0; i < folge.size(); ++i) {
    EXPECT_EQ(zeilen[i].first, zeitmarken::name(folge[i]));
    EXPECT_GE(zeilen[i].second, letzte);
    EXPECT_LE(zeilen[i].second, nachher);
    letzte = zeilen[i].second;
  }
  for (std::size_t i = folge.size(); i < zeilen.size(); ++i)
    EXPECT_TRUE(zeilen[i].first == "kodiert" || zeilen[i].first == "gesendet") << zeilen[i].first;
  std::filesystem::remove(datei);
}
