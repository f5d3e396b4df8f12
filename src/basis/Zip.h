#pragma once
// Owning handles of libzip (archives, open entries, sources). Users link
// vok_zip.

#include <zip.h>

#include <memory>

namespace vok {

struct ZipArchivFrei {
  // Read-only archives and archives that failed: nothing is written back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipArchiv = std::unique_ptr<zip_t, ZipArchivFrei>;

struct ZipEintragFrei {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipEintrag = std::unique_ptr<zip_file_t, ZipEintragFrei>;

struct ZipQuelleFrei {
  void operator()(zip_source_t* q) const { zip_source_free(q); }
};
using ZipQuelle = std::unique_ptr<zip_source_t, ZipQuelleFrei>;

}  // namespace vok
