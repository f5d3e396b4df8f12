#pragma once
// ZIP files with whatever entries a test needs, also ones no honest tool
// would write ("../x", links, devices, setuid bits), built with libzip.

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vok::test {

struct ZipEintragTest {
  ZipEintragTest(std::string n, std::string i, std::optional<std::uint32_t> m = std::nullopt)
      : name(std::move(n)), inhalt(std::move(i)), modus(m) {}
  std::string name;                    // a trailing '/' makes a folder
  std::string inhalt;                  // file content (a link's target for links)
  std::optional<std::uint32_t> modus;  // full st_mode (type and bits) in the Unix attributes
};

// Writes the archive to `pfad`; false when libzip refused.
inline bool zipSchreiben(const std::filesystem::path& pfad, const std::vector<ZipEintragTest>& eintraege) {
  int fehler = 0;
  zip_t* z = zip_open(pfad.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
  if (z == nullptr) return false;
  for (const auto& e : eintraege) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* q = zip_source_buffer(z, e.inhalt.data(), e.inhalt.size(), 0);
      i = q != nullptr ? zip_file_add(z, e.name.c_str(), q, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
      if (i < 0 && q != nullptr) zip_source_free(q);
    }
    if (i < 0) {
      zip_discard(z);
      return false;
    }
    // Large entries (a program) are stored: deflating them only costs test time.
    if (e.inhalt.size() > (1u << 20))
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    if (e.modus)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, *e.modus << 16);
  }
  return zip_close(z) == 0;
}

}  // namespace vok::test
