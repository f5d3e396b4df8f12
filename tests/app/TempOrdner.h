#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed at the end.
class TempOrdner {
 public:
  TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "vok-test-XXXXXX").string();
    pfad_ = ::mkdtemp(muster.data());
  }
  ~TempOrdner() {
    std::error_code f;
    std::filesystem::remove_all(pfad_, f);
  }
  const std::filesystem::path& pfad() const { return pfad_; }

 private:
  std::filesystem::path pfad_;
};
