#pragma once
// What both cloud benchmarks set up: the test CA, the stand-in cloud, a
// module linked to it (keyring in memory: the figures are the HTTP path's),
// the session log in a temporary folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CloudFalsche.h"
#include "ErsatzCloud.h"
#include "TestCa.h"
#include "app/Einstellungen.h"
#include "cloud/CloudModul.h"

namespace bench {

struct Aufbau {
  std::filesystem::path ordner;
  BeobachteterSchluesselbund bund;
  std::unique_ptr<vok::test::ErsatzCloud> cloud;
  std::shared_ptr<vok::Einstellungen> speicher;

  bool einrichten() {
    std::string muster = (std::filesystem::temp_directory_path() / "vok-bench-XXXXXX").string();
    if (::mkdtemp(muster.data()) == nullptr) return false;
    ordner = muster;
    ::setenv("XDG_DATA_HOME", ordner.c_str(), 1);
    if (vok::test::TestCa::gemeinsam().ordner.empty()) return false;
    vok::test::TestCa::gemeinsam().vertrauen();
    cloud = std::make_unique<vok::test::ErsatzCloud>();
    if (!cloud->laeuft()) return false;
    speicher = vok::Einstellungen::oeffnen(ordner, "bench");
    return true;
  }
  std::shared_ptr<vok::CloudModul> modul(std::function<std::int64_t()> jetzt = {}) {
    auto m = std::make_shared<vok::CloudModul>(vok::CloudModul::Umgebung{
        speicher, bund, [] { return std::string("Bank"); }, {}, ordner / "benutzt", std::move(jetzt)});
    m->angabenSetzen("123456789", "relais.example:47820");
    return m;
  }
  bool verknuepfen(vok::CloudModul& m) {
    cloud->cloud({{"code", "ABCD-1234"}, {"schluessel", "K-bench"}, {"kern", {{"basis", cloud->adresse()}}}});
    return m.verknuepfen(cloud->adresse(), "ABCD-1234").ok && m.abarbeiten(std::chrono::seconds(30));
  }
  ~Aufbau() {
    cloud.reset();
    std::error_code f;
    if (!ordner.empty()) std::filesystem::remove_all(ordner, f);
  }
};

}  // namespace bench
