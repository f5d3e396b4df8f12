// The update image: any bytes as the ZIP. Opening refuses what is unsafe;
// what opens is unpacked into a fresh folder and never beyond it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "basis/Datei.h"
#include "basis/Fd.h"
#include "updates/Abbild.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > (1 << 20)) return 0;
  vok::Fd fd(::memfd_create("abbild", MFD_CLOEXEC));
  if (!fd.gueltig() ||
      !vok::allesSchreiben(fd.get(), std::string_view(reinterpret_cast<const char*>(daten), groesse)))
    return 0;
  auto abbild = vok::Abbild::oeffnen(fd.get(), {.eintraege = 64, .bytes = 1 << 20});
  if (!abbild) return 0;
  const auto oben =
      std::filesystem::temp_directory_path() / ("vok-fuzz-abbild-" + std::to_string(::getpid()));
  std::error_code f;
  std::filesystem::remove_all(oben, f);
  std::filesystem::create_directories(oben, f);
  for (const auto& p : abbild->programme()) {
    (void)abbild->auspacken(p.ordner, oben / "neu");
    // Only the target folder may have appeared.
    for (const auto& e : std::filesystem::directory_iterator(oben))
      if (e.path().filename() != "neu") __builtin_trap();
    std::filesystem::remove_all(oben / "neu", f);
  }
  std::filesystem::remove_all(oben, f);
  return 0;
}
