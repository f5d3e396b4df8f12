#pragma once
// Points the session log at a fresh folder for one test and counts lines in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/Protokoll.h"

namespace vok::test {

class Protokollzaehler {
 public:
  Protokollzaehler() {
    std::string muster = (std::filesystem::temp_directory_path() / "vok-tonlog-XXXXXX").string();
    if (::mkdtemp(muster.data()) != nullptr) ordner_ = muster;
    ::setenv("XDG_DATA_HOME", ordner_.c_str(), 1);
  }
  ~Protokollzaehler() {
    Protokoll::warten();
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
  }
  Protokollzaehler(const Protokollzaehler&) = delete;
  Protokollzaehler& operator=(const Protokollzaehler&) = delete;

  // Lines whose text (after the time stamp) begins with `anfang`.
  int zaehlen(std::string_view anfang) const {
    Protokoll::warten();
    std::ifstream datei(Protokoll::datei());
    int n = 0;
    for (std::string zeile; std::getline(datei, zeile);) {
      const auto text = zeile.find("  ");
      if (text != std::string::npos && std::string_view(zeile).substr(text + 2).starts_with(anfang)) ++n;
    }
    return n;
  }

 private:
  std::string ordner_;
};

}  // namespace vok::test
