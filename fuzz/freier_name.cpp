// The free-name rule for a helper's file name: the result is one component
// (no '/', no NUL, not "." or ".."), never empty, at most 255 bytes, valid
// UTF-8 when the name was, and it is created inside the folder.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "basis/Utf8.h"
#include "sitzung/FreierName.h"

namespace {

void pruefen(const std::string& name, bool utf8) {
  if (name.empty() || name == "." || name == ".." || name.size() > vok::freierName::laengste)
    __builtin_trap();
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) __builtin_trap();
  if (utf8 && vok::utf8Bereinigt(name) != name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 4096) return 0;
  static const std::filesystem::path ordner = [] {
    char muster[] = "/tmp/vok-fuzz-name-XXXXXX";
    if (::mkdtemp(muster) == nullptr) __builtin_trap();
    return std::filesystem::path(muster);
  }();
  static const int fd = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string ein(reinterpret_cast<const char*>(daten), groesse);
  const bool utf8 = vok::utf8Bereinigt(ein) == ein;
  const auto sauber = vok::freierName::bereinigt(ein);
  pruefen(sauber, utf8);
  for (int n : {1, 2, 10, 99999}) pruefen(vok::freierName::kandidat(sauber, n), utf8);
  for (int i = 0; i < 3; ++i) {
    const auto name = vok::freierName::reservieren(fd, ein);
    if (!name) __builtin_trap();
    pruefen(*name, utf8);
    if (!std::filesystem::is_regular_file(ordner / *name)) __builtin_trap();
  }
  std::error_code f;
  for (const auto& e : std::filesystem::directory_iterator(ordner, f)) std::filesystem::remove(e.path(), f);
  return 0;
}
