/*
 * Reads a ZIP archive from a descriptor, checks its entries and unpacks one top-level folder to
 * disk. oeffnen() refuses the whole archive at the first entry that breaks a rule, keeps the
 * accepted entries in a list and describes each top-level folder by its Info.plist. auspacken()
 * works from that list, creates files and folders relative to open folder descriptors, and removes
 * the target again when a later step fails. Reasons are short words, or the errno text when a
 * system call failed.
 */
#include "updates/Abbild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "basis/Datei.h"
#include "basis/Fd.h"

namespace vok {
namespace {

// Info.plist is read into memory; a real one has a few hundred bytes.
constexpr std::uint64_t maxInfo = 1 << 20;

// Accepts only relative names whose parts are neither empty nor "." or "..". One trailing slash
// marks a folder and stays out of the check: "a/b/" gives ende = 3 and the parts "a" and "b",
// while "a//b" fails on its empty middle part.
bool pfadSicher(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t anfang = 0;
  const bool ordner = name.back() == '/';
  const std::size_t ende = ordner ? name.size() - 1 : name.size();
  if (ende == 0) return false;
  while (anfang <= ende) {
    auto schnitt = name.find('/', anfang);
    if (schnitt == std::string::npos || schnitt > ende) schnitt = ende;
    const auto stueck = std::string_view(name).substr(anfang, schnitt - anfang);
    if (stueck.empty() || stueck == "." || stueck == "..") return false;
    anfang = schnitt + 1;
  }
  return true;
}

// Reads errno, so it must run right after the failed call. In auspacken() the text is built as an
// argument, before the cleanup can change errno.
std::string systemGrund(const char* was) {
  return std::string("anlegen: ") + was + ": " + std::strerror(errno);
}

// Opens (creating when missing) the folder `name` below `oben`; never follows a link.
Fd ordnerOeffnen(int oben, const std::string& name) {
  // EEXIST is fine, because several entries share their parent folders. If the existing name is a
  // file or a link, the openat below refuses it.
  if (::mkdirat(oben, name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(oben, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

Ergebnis<Abbild> Abbild::oeffnen(int fd, Grenzen grenzen) {
  // The duplicate gives libzip a descriptor of its own to close, but it shares the file offset, so
  // the lseek moves the caller's position too.
  Fd kopie(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!kopie.gueltig() || ::lseek(kopie.get(), 0, SEEK_SET) != 0) return Grund{"zip"};
  int fehler = 0;
  Abbild a;
  a.zip_.reset(zip_fdopen(kopie.get(), 0, &fehler));
  if (!a.zip_) return Grund{"zip"};
  kopie.freigeben();  // libzip closes it with the archive
  a.grenzen_ = grenzen;

  const zip_int64_t anzahl = zip_get_num_entries(a.zip_.get(), 0);
  if (anzahl < 0) return Grund{"zip"};
  if (static_cast<std::uint64_t>(anzahl) > grenzen.eintraege) return Grund{"anzahl"};
  std::uint64_t summe = 0;
  std::map<std::string, bool> oben;  // top-level folder -> seen before
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(anzahl); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.zip_.get(), i, 0, &st) != 0 || st.name == nullptr) return Grund{"zip"};
    const std::string name = st.name;
    if (!pfadSicher(name)) return Grund{"pfad"};
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Grund{"verschluesselt"};
    bool ordner = name.back() == '/';
    unsigned modus = ordner ? 0755 : 0644;
    zip_uint8_t system = 0;
    zip_uint32_t attribute = 0;
    // For entries made on Unix the upper 16 bits hold the file mode: 0100755 is a regular file
    // with modus 0755. Without them the defaults above apply.
    if (zip_file_get_external_attributes(a.zip_.get(), i, 0, &system, &attribute) == 0 &&
        system == ZIP_OPSYS_UNIX && (attribute >> 16) != 0) {
      const mode_t m = attribute >> 16;
      switch (m & S_IFMT) {
        case 0:
          break;
        case S_IFREG:
          if (ordner) return Grund{"pfad"};
          break;
        case S_IFDIR:
          // The mode alone can make an entry a folder, even when its name has no trailing slash.
          ordner = true;
          break;
        case S_IFLNK:
          return Grund{"verweis"};
        default:
          return Grund{"geraet"};
      }
      modus = m & 0777;
    }
    if (!ordner) {
      if (!(st.valid & ZIP_STAT_SIZE)) return Grund{"zip"};
      summe += st.size;
      // The second test catches a single huge size that would wrap the 64-bit sum round to a small
      // number.
      if (summe > grenzen.bytes || st.size > grenzen.bytes) return Grund{"groesse"};
    }
    a.eintraege_.push_back({i, name, ordner, modus});
    const auto schnitt = name.find('/');
    if (schnitt != std::string::npos && schnitt + 1 <= name.size())
      oben.emplace(name.substr(0, schnitt), false);
  }

  // Top-level folders in archive order, each with its Info.plist when it has one.
  for (const auto& e : a.eintraege_) {
    // A loose file at the top level has no slash, so its whole name is looked up and normally not
    // found in oben; it yields no program.
    const auto ordner = e.name.substr(0, e.name.find('/'));
    auto it = oben.find(ordner);
    if (it == oben.end() || it->second) continue;
    it->second = true;
    Programm p{ordner, {}};
    const auto info = ordner + "/" + Programmordner::infoDatei;
    const zip_int64_t idx = zip_name_locate(a.zip_.get(), info.c_str(), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    // A missing, oversized or unreadable Info.plist is no error: the folder is still listed, with
    // info left at its default.
    if (idx >= 0 && zip_stat_index(a.zip_.get(), static_cast<zip_uint64_t>(idx), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size <= maxInfo) {
      ZipEintrag f(zip_fopen_index(a.zip_.get(), static_cast<zip_uint64_t>(idx), 0));
      std::string text(static_cast<std::size_t>(st.size), '\0');
      if (f && zip_fread(f.get(), text.data(), st.size) == static_cast<zip_int64_t>(st.size))
        if (auto gelesen = Programmordner::infoLesen(text)) p.info = *gelesen;
    }
    a.programme_.push_back(std::move(p));
  }
  return a;
}

Ergebnis<bool> Abbild::auspacken(const std::string& ordner, const std::filesystem::path& ziel) const {
  // The target must not exist yet. This failure returns without cleanup, so a folder that was
  // already there is not deleted.
  if (::mkdir(ziel.c_str(), 0700) != 0) return Grund{systemGrund(ziel.c_str())};
  auto aufraeumen = [&ziel](Grund g) -> Ergebnis<bool> {
    std::error_code f;
    std::filesystem::remove_all(ziel, f);
    return g;
  };
  Fd wurzel(::open(ziel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!wurzel.gueltig()) return aufraeumen(Grund{systemGrund(ziel.c_str())});

  const std::string praefix = ordner + "/";
  std::uint64_t summe = 0;
  std::vector<char> puffer(1 << 16);
  for (const auto& e : eintraege_) {
    // Skips other top-level folders and the entry for the folder itself, which the target already
    // stands for.
    if (e.name.rfind(praefix, 0) != 0 || e.name.size() == praefix.size()) continue;
    std::string rest = e.name.substr(praefix.size());
    if (rest.back() == '/') rest.pop_back();
    // Walk the folders above the entry, creating what is missing.
    Fd oben(::fcntl(wurzel.get(), F_DUPFD_CLOEXEC, 0));
    std::size_t anfang = 0;
    // For "Contents/MacOS/x" this opens Contents, then MacOS below it, and leaves "x" as blatt.
    // Each assignment to oben replaces the parent's descriptor with the child's.
    for (auto schnitt = rest.find('/'); schnitt != std::string::npos; schnitt = rest.find('/', anfang)) {
      oben = ordnerOeffnen(oben.get(), rest.substr(anfang, schnitt - anfang));
      if (!oben.gueltig()) return aufraeumen(Grund{systemGrund(rest.c_str())});
      anfang = schnitt + 1;
    }
    const std::string blatt = rest.substr(anfang);
    if (e.ordner) {
      // The owner keeps full access whatever the archive says, since later entries may have to go
      // inside: 0555 becomes 0755.
      if (!ordnerOeffnen(oben.get(), blatt).gueltig() ||
          ::fchmodat(oben.get(), blatt.c_str(), (e.modus & 0777) | 0700, 0) != 0)
        return aufraeumen(Grund{systemGrund(rest.c_str())});
      continue;
    }
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first. The
    // file stays 0600 until its content is complete.
    Fd datei(::openat(oben.get(), blatt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!datei.gueltig()) return aufraeumen(Grund{systemGrund(rest.c_str())});
    ZipEintrag quelle(zip_fopen_index(zip_.get(), e.index, 0));
    if (!quelle) return aufraeumen(Grund{"zip"});
    for (;;) {
      const zip_int64_t n = zip_fread(quelle.get(), puffer.data(), puffer.size());
      if (n < 0) return aufraeumen(Grund{"zip"});  // also a CRC mismatch at the end
      if (n == 0) break;
      // Counts the bytes really unpacked, over all files, so the limit does not depend on the
      // sizes the archive declares.
      summe += static_cast<std::uint64_t>(n);
      if (summe > grenzen_.bytes) return aufraeumen(Grund{"groesse"});
      if (!allesSchreiben(datei.get(), std::string_view(puffer.data(), static_cast<std::size_t>(n))))
        return aufraeumen(Grund{systemGrund(rest.c_str())});
    }
    // Permission bits only: setuid, setgid and sticky never come from an update.
    if (::fchmod(datei.get(), e.modus & 0777) != 0 || ::fsync(datei.get()) != 0)
      return aufraeumen(Grund{systemGrund(rest.c_str())});
  }
  // The target stays 0700 while it is being filled and is opened to others only once every entry
  // is written.
  if (::fchmod(wurzel.get(), 0755) != 0 || ::fsync(wurzel.get()) != 0)
    return aufraeumen(Grund{systemGrund(ziel.c_str())});
  return true;
}

}  // namespace vok
