/*
 * Builds the JSON answer to a folder request. An empty path gives a start page of the user's
 * folders and the mounts worth showing, which are chosen from the kernel's mount table together
 * with the fstab options. Any other path is read in one pass, sorted by collation keys and split
 * into folders and files, each with its own cap. A folder that cannot be opened gives an answer of
 * the same shape with no entries and an error text.
 */
#include "sitzung/Ordnerliste.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "basis/Fd.h"
#include "basis/Utf8.h"
#include "sitzung/Benutzerordner.h"

namespace vok::Ordnerliste {
namespace {

// Trailing slashes are dropped first: "/srv/daten/" gives "/srv", "/srv" gives "/", and "/" has no
// parent. A name without any slash gives the empty path, which is the start page.
std::optional<std::string> eltern(const std::string& pfad) {
  std::string p = pfad;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return std::nullopt;
  const auto strich = p.rfind('/');
  if (strich == std::string::npos) return std::string();
  if (strich == 0) return std::string("/");
  return p.substr(0, strich);
}

json::Objekt elternWert(const std::string& pfad) {
  const auto e = pfad.empty() ? std::nullopt : eltern(pfad);
  return e ? json::Objekt(*e) : json::Objekt(nullptr);
}

// Local time of the last change; empty when it cannot be converted, so the entry is still listed
// without a date.
std::string datum(const struct stat& st) {
  tm t{};
  if (localtime_r(&st.st_mtim.tv_sec, &t) == nullptr) return "";
  char puffer[32];
  return std::strftime(puffer, sizeof puffer, "%d.%m.%Y %H:%M", &t) > 0 ? std::string(puffer) : "";
}

struct ColDeleter {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// Sort keys of the collator: case-insensitive, digits by value, for the
// locale of the environment.
class Sortierer {
 public:
  Sortierer() {
    UErrorCode f = U_ZERO_ERROR;
    col_.reset(ucol_open("", &f));
    if (U_FAILURE(f)) {
      col_.reset();
      return;
    }
    // Secondary strength ignores case but still tells accents apart; the numeric option puts "Bild
    // 2" before "Bild 10".
    ucol_setStrength(col_.get(), UCOL_SECONDARY);
    ucol_setAttribute(col_.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &f);
  }
  std::string schluessel(const std::string& text) {
    // Without a collator the text is its own key, so the list is sorted by bytes instead of
    // failing.
    if (!col_) return text;
    UErrorCode f = U_ZERO_ERROR;
    UCharIterator it;
    uiter_setUTF8(&it, text.data(), static_cast<int32_t>(text.size()));
    // The key is built in parts so one call needs no size guess.
    std::string key;
    // ICU keeps its position here between calls, so it must start at zero and be left alone within
    // one key.
    uint32_t zustand[2] = {0, 0};
    for (;;) {
      uint8_t teil[256];
      const int32_t n = ucol_nextSortKeyPart(col_.get(), &it, zustand, teil, sizeof teil, &f);
      if (U_FAILURE(f)) return text;
      key.append(reinterpret_cast<const char*>(teil), static_cast<std::size_t>(n));
      // A part that does not fill the buffer is the last: a key of 300 bytes comes as 256 and 44,
      // one of exactly 256 needs a second call that returns 0.
      if (n < static_cast<int32_t>(sizeof teil)) break;
    }
    return key;
  }

 private:
  std::unique_ptr<UCollator, ColDeleter> col_;
};

std::string entschluesseln(const std::string& feld) {
  // mountinfo escapes space, tab, newline and backslash as \ooo.
  std::string aus;
  for (std::size_t i = 0; i < feld.size(); ++i) {
    // "\040" becomes a space. The length check ensures three characters follow, and the first
    // digit check keeps stoi() from throwing.
    if (feld[i] == '\\' && i + 3 < feld.size() && feld[i + 1] >= '0' && feld[i + 1] <= '7') {
      aus += static_cast<char>(std::stoi(feld.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      aus += feld[i];
    }
  }
  return aus;
}

bool beginntMit(const std::string& s, const std::string& p) {
  return s.rfind(p, 0) == 0;
}

bool hatOption(const std::string& optionen, std::string_view name) {
  std::size_t a = 0;
  while (a <= optionen.size()) {
    // Items are compared whole, so a longer option that merely contains the name does not match.
    // In "rw,noatime" the items end at 2 and 10; then a is 11 and the loop stops.
    const auto e = std::min(optionen.find(',', a), optionen.size());
    if (std::string_view(optionen).substr(a, e - a) == name) return true;
    a = e + 1;
  }
  return false;
}

// What a file manager shows of a mount: removable media under /media and
// /run/media, and mounts in the home folder outside hidden folders;
// "x-gvfs-hide" and "x-gvfs-show" in the options decide first.
bool anzeigen(const std::string& punkt, const std::string& optionen, const std::string& zuhause) {
  if (hatOption(optionen, "x-gvfs-hide")) return false;
  if (hatOption(optionen, "x-gvfs-show")) return true;
  if (beginntMit(punkt, "/media/") || beginntMit(punkt, "/run/media/")) return true;
  // An empty home would make the prefix "/" and match every mount. The search for "/." begins
  // behind the home path, so a hidden folder within that path itself does not count.
  if (zuhause.size() > 1 && beginntMit(punkt, zuhause + "/"))
    return punkt.find("/.", zuhause.size()) == std::string::npos;
  return false;
}

// The options fstab gives each mount point (the kernel's table does not
// carry fstab-only options such as x-gvfs-show). The first line for a point
// counts, as with getmntent.
std::map<std::string, std::string> fstabOptionen(const std::string& fstab) {
  std::map<std::string, std::string> aus;
  std::istringstream zeilen(fstab);
  for (std::string zeile; std::getline(zeilen, zeile);) {
    std::istringstream f(zeile);
    std::string quelle, punkt, typ, optionen;
    if (!(f >> quelle) || quelle[0] == '#' || !(f >> punkt >> typ >> optionen)) continue;
    // Decoded and stripped of trailing slashes so that it equals the mount point laufwerke() looks
    // up.
    punkt = entschluesseln(punkt);
    while (punkt.size() > 1 && punkt.back() == '/') punkt.pop_back();
    // emplace() leaves an existing key alone, which makes the first line win.
    aus.emplace(punkt, optionen);
  }
  return aus;
}

std::string letzteKomponente(const std::string& pfad) {
  const auto s = pfad.rfind('/');
  return s == std::string::npos || s + 1 == pfad.size() ? pfad : pfad.substr(s + 1);
}

}  // namespace

json::Objekt fehler(const std::string& pfad, const std::string& text) {
  return {
      {"pfad", pfad}, {"eltern", elternWert(pfad)}, {"eintraege", json::Objekt::array()}, {"fehler", text}};
}

std::vector<Laufwerk> laufwerke(const std::string& mountinfo, const std::string& zuhause,
                                const std::string& fstab) {
  const auto ausFstab = fstabOptionen(fstab);
  // The root is listed from the start, whatever the table says; its own line is skipped below.
  std::vector<Laufwerk> liste{{"/", "/"}};
  std::istringstream zeilen(mountinfo);
  for (std::string zeile; std::getline(zeilen, zeile);) {
    // id parent major:minor root mountpoint options [optional…] - type source superoptions
    std::istringstream f(zeile);
    std::string id, eltern, geraet, wurzel, punkt, optionen;
    if (!(f >> id >> eltern >> geraet >> wurzel >> punkt >> optionen)) continue;
    // The optional fields vary in number, so they are read up to the lone "-"; type, source and
    // super options follow in fixed places.
    std::string feld, typ, quelle, super;
    while (f >> feld && feld != "-") optionen += "," + feld;
    f >> typ >> quelle >> super;
    punkt = entschluesseln(punkt);
    if (punkt == "/") continue;
    optionen += "," + super;
    // The order of the joined options does not matter: anzeigen() looks for "hide" before "show"
    // in the whole list.
    if (auto it = ausFstab.find(punkt); it != ausFstab.end()) optionen += "," + it->second;
    if (!anzeigen(punkt, optionen, zuhause)) continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(liste, [&](const Laufwerk& l) { return l.pfad == punkt; });
    liste.push_back({letzteKomponente(punkt), punkt});
  }
  return liste;
}

namespace {
// A file that cannot be opened gives an empty string, so a missing fstab only means no extra
// options.
std::string ganzeDatei(const std::string& pfad) {
  std::ifstream datei(pfad);
  std::stringstream inhalt;
  inhalt << datei.rdbuf();
  return inhalt.str();
}
}  // namespace

json::Objekt antwort(const std::string& pfad, bool deutsch, const std::string& fstab) {
  if (pfad.empty()) {
    auto eintraege = json::Objekt::array();
    const std::tuple<const char*, const char*, const char*> orte[] = {{"DESKTOP", "Schreibtisch", "Desktop"},
                                                                      {"DOCUMENTS", "Dokumente", "Documents"},
                                                                      {"DOWNLOAD", "Downloads", "Downloads"},
                                                                      {"PICTURES", "Bilder", "Pictures"}};
    for (const auto& [schluessel, de, en] : orte) {
      const auto p = benutzerordner::pfad(schluessel);
      struct stat st {};
      // stat() follows links, so a place that is a link to a folder is listed; one that does not
      // exist is left out.
      if (!p || ::stat(p->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      eintraege.push_back({{"n", deutsch ? de : en}, {"p", *p}, {"o", true}, {"s", "ort"}});
    }
    for (const auto& l :
         laufwerke(ganzeDatei("/proc/self/mountinfo"), benutzerordner::zuhause(), ganzeDatei(fstab)))
      eintraege.push_back(
          {{"n", utf8Bereinigt(l.name)}, {"p", utf8Bereinigt(l.pfad)}, {"o", true}, {"s", "laufwerk"}});
    return {{"pfad", ""}, {"eltern", nullptr}, {"eintraege", eintraege}};
  }

  Fd ordner(::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!ordner.gueltig()) return fehler(pfad, std::strerror(errno));
  DIR* d = ::fdopendir(ordner.get());
  if (d == nullptr) return fehler(pfad, std::strerror(errno));
  // The stream now owns the descriptor and closedir() will close it, so the Fd must not close it
  // too.
  ordner.freigeben();
  std::unique_ptr<DIR, int (*)(DIR*)> zu(d, ::closedir);
  struct Eintrag {
    std::string name;
    unsigned char typ;
    std::string schluessel;
  };
  std::vector<Eintrag> alle;
  // readdir() returns null at the end and on an error alike; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    // Hidden entries are never listed (and never looked at).
    if (e->d_name[0] == '.') continue;
    alle.push_back({e->d_name, e->d_type, {}});
  }
  // An error after at least one visible entry still gives a list of what was read.
  if (errno != 0 && alle.empty()) return fehler(pfad, std::strerror(errno));
  Sortierer s;
  // Keys are made once per entry, not per comparison. The raw name stays in the entry because
  // fstatat() needs its exact bytes.
  for (auto& e : alle) e.schluessel = s.schluessel(utf8Bereinigt(e.name));
  // Names with equal keys, such as "a" and "A", keep the order in which they were read.
  std::stable_sort(alle.begin(), alle.end(),
                   [](const Eintrag& a, const Eintrag& b) { return a.schluessel < b.schluessel; });

  // The path is not empty here, so back() is valid; "/" gets no second slash.
  const std::string basis = pfad.back() == '/' ? pfad : pfad + "/";
  auto ordnerListe = json::Objekt::array();
  auto dateiListe = json::Objekt::array();
  const int dfd = ::dirfd(d);
  for (const auto& e : alle) {
    // One full list is not enough to stop, since the other may still have entries to come.
    if (ordnerListe.size() >= maxOrdner && dateiListe.size() >= maxDateien) break;
    struct stat st {};
    bool gelesen = false;
    bool istOrdner = e.typ == DT_DIR;
    // Only entries of unknown kind (links, file systems without d_type) are
    // looked at before the caps decide.
    if (e.typ == DT_UNKNOWN || e.typ == DT_LNK) {
      // Links are followed: one to a folder counts as a folder, a dangling one as a file with size
      // 0 and no date.
      gelesen = ::fstatat(dfd, e.name.c_str(), &st, 0) == 0;
      istOrdner = gelesen && S_ISDIR(st.st_mode);
    }
    // The entries are already sorted, so each cap keeps the first names in that order.
    if (istOrdner ? ordnerListe.size() >= maxOrdner : dateiListe.size() >= maxDateien) continue;
    if (!gelesen) gelesen = ::fstatat(dfd, e.name.c_str(), &st, 0) == 0;
    const std::string name = utf8Bereinigt(e.name);
    const std::string d8 = gelesen ? datum(st) : "";
    if (istOrdner) {
      ordnerListe.push_back({{"n", name}, {"p", utf8Bereinigt(basis + e.name)}, {"o", true}, {"d", d8}});
    } else {
      dateiListe.push_back({{"n", name},
                            {"p", utf8Bereinigt(basis + e.name)},
                            {"o", false},
                            {"g", gelesen && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0},
                            {"d", d8}});
    }
  }
  // Folders come first, then files, each group in sorted order.
  for (auto& f : dateiListe) ordnerListe.push_back(std::move(f));
  return {{"pfad", pfad}, {"eltern", elternWert(pfad)}, {"eintraege", std::move(ordnerListe)}};
}

}  // namespace vok::Ordnerliste
