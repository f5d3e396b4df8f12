/*
 * Sets XDG_DATA_HOME for the whole process, so a test creates the object before the log lines it
 * wants to find; both reading the log and removing the folder wait on Protokoll::warten() first.
 */
#pragma once
// Points the session log at a fresh temporary folder for one test and reads
// it back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/Protokoll.h"

namespace vok::test {

class Protokollblick {
 public:
  Protokollblick() {
    std::string muster = (std::filesystem::temp_directory_path() / "vok-aufnahme-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable string.
    if (mkdtemp(muster.data()) != nullptr) ordner_ = muster;
    setenv("XDG_DATA_HOME", ordner_.c_str(), 1);
  }
  ~Protokollblick() {
    Protokoll::warten();
    // With the error code, a failed removal does not throw out of the destructor.
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
  }
  Protokollblick(const Protokollblick&) = delete;
  Protokollblick& operator=(const Protokollblick&) = delete;

  bool enthaelt(std::string_view zeile) const {
    Protokoll::warten();
    std::ifstream datei(Protokoll::datei());
    std::stringstream inhalt;
    inhalt << datei.rdbuf();
    return inhalt.str().find(zeile) != std::string::npos;
  }

 private:
  std::string ordner_;
};

}  // namespace vok::test
