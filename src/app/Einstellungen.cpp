/*
 * Keeps settings as a dictionary in memory and mirrors it to a property-list file through
 * libplist. Reading runs from laden() through plistLesen(), which measures the nesting before
 * libplist parses and then copies the nodes into Wert values. Writing runs from setzen(),
 * entfernen() or uebernehmen() through speichern(), which gets its text from plistXml(). sperre_
 * guards the dictionary, the writer's own lock its two counters, and schreibSperre_ the temporary
 * file; where two are held at once, sperre_ was taken first. After imHintergrundSchreiben() a
 * thread does the writing for setzen() and entfernen().
 */
#include "app/Einstellungen.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "app/Protokoll.h"
#include "basis/Datei.h"
#include "basis/Faden.h"

namespace vok {
namespace {

struct PlistFrei {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, PlistFrei>;

struct XmlFrei {
  void operator()(char* p) const { plist_to_xml_free(p); }
};

std::string nimmText(char* p) {
  std::string s = p != nullptr ? p : "";
  std::free(p);
  return s;
}

plist_t zuPlist(const Wert& w);

// plist_dict_set_item and plist_array_append_item hand each new child to its parent, so no child
// is freed here: whoever holds the root frees the whole tree with it.
plist_t woerterbuchZuPlist(const Wert::Woerterbuch& werte) {
  plist_t d = plist_new_dict();
  for (const auto& [k, v] : werte) plist_dict_set_item(d, k.c_str(), zuPlist(v));
  return d;
}

plist_t zuPlist(const Wert& w) {
  if (auto* b = w.als<bool>()) return plist_new_bool(*b ? 1 : 0);
  // A negative number goes through as its 64-bit pattern: -1 becomes 2^64-1, and the cast back in
  // ausPlist() makes it -1 again.
  if (auto* i = w.als<std::int64_t>()) return plist_new_uint(static_cast<std::uint64_t>(*i));
  if (auto* r = w.als<double>()) return plist_new_real(*r);
  if (auto* s = w.als<std::string>()) return plist_new_string(s->c_str());
  if (auto* d = w.als<Daten>()) return plist_new_data(reinterpret_cast<const char*>(d->data()), d->size());
  if (auto* t = w.als<Datum>()) {
    // floor, not truncation, keeps the microseconds from going negative before 2001: -0.25 splits
    // into -1 s and 750000 µs, which ausPlist() adds up to -0.25 again.
    double sek = std::floor(t->sekundenSeit2001);
    auto usek = static_cast<std::int32_t>((t->sekundenSeit2001 - sek) * 1e6);
    return plist_new_date(static_cast<std::int32_t>(sek), usek);
  }
  if (auto* l = w.als<Wert::Liste>()) {
    plist_t a = plist_new_array();
    for (const auto& e : *l) plist_array_append_item(a, zuPlist(e));
    return a;
  }
  // Dereferenced without a test, so only a dictionary may get this far; a new kind of value in
  // Wert needs its own branch above.
  return woerterbuchZuPlist(*w.als<Wert::Woerterbuch>());
}

// Copies a node and its children, so the result outlives the libplist tree. The root is level 0. A
// node below level 64, or of a kind not handled here, gives none, and the loops for arrays and
// dictionaries then leave out that entry but keep its siblings.
std::optional<Wert> ausPlist(plist_t p, int tiefe) {
  // Property lists from disk are trusted only so far: bound the nesting.
  if (p == nullptr || tiefe > 64) return std::nullopt;
  switch (plist_get_node_type(p)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(p, &b);
      return Wert(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(p, &u);
      return Wert(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double r = 0;
      plist_get_real_val(p, &r);
      return Wert(r);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(p, &s);
      return Wert(nimmText(s));
    }
    case PLIST_DATA: {
      char* d = nullptr;
      std::uint64_t n = 0;
      plist_get_data_val(p, &d, &n);
      Daten daten(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<std::uint8_t*>(d) + n);
      std::free(d);
      return Wert(std::move(daten));
    }
    case PLIST_DATE: {
      std::int32_t sek = 0, usek = 0;
      plist_get_date_val(p, &sek, &usek);
      return Wert(Datum{sek + usek / 1e6});
    }
    case PLIST_ARRAY: {
      Wert::Liste l;
      for (std::uint32_t i = 0, n = plist_array_get_size(p); i < n; ++i)
        if (auto e = ausPlist(plist_array_get_item(p, i), tiefe + 1)) l.push_back(std::move(*e));
      return Wert(std::move(l));
    }
    case PLIST_DICT: {
      Wert::Woerterbuch w;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(p, &it);
      for (;;) {
        char* k = nullptr;
        plist_t v = nullptr;
        plist_dict_next_item(p, it, &k, &v);
        // A null value marks the end of the dictionary. Keys and the iterator are the caller's to
        // free, hence nimmText() for each key and the free after the loop.
        if (v == nullptr) {
          std::free(k);
          break;
        }
        auto schluessel = nimmText(k);
        if (auto e = ausPlist(v, tiefe + 1)) w.emplace(std::move(schluessel), std::move(*e));
      }
      std::free(it);
      return Wert(std::move(w));
    }
    default:
      return std::nullopt;
  }
}

std::filesystem::path konfigOrdner() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask; the place of the
  // settings would otherwise depend on the working directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
    return std::filesystem::path(h) / ".config";
  return "/tmp";
}

std::string zeitstempel() {
  std::time_t jetzt = std::time(nullptr);
  std::tm t{};
  localtime_r(&jetzt, &t);
  char s[32];
  std::strftime(s, sizeof s, "%Y%m%d-%H%M%S", &t);
  return s;
}

// libplist 2.2 parses nesting recursively (XML: one stack frame per level,
// a few hundred thousand levels fit in a 4 MiB file and overflow the stack)
// and checks binary nesting against the whole path (quadratic). Nesting
// deeper than this is refused before libplist sees it.
constexpr int maxTiefe = 512;

std::uint64_t grossEndian(const unsigned char* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Binary property list: the deepest chain of containers from the top object,
// with every shared object measured once; cycles and broken tables refuse.
bool binaerFlach(std::string_view d) {
  const auto* b = reinterpret_cast<const unsigned char*>(d.data());
  // The smallest size that holds the 8-byte header and the 32-byte trailer. It must be checked
  // first, because the trailer is found by counting back from the end.
  if (d.size() < 8 + 32) return false;
  const auto* t = b + d.size() - 32;
  const unsigned offsetGroesse = t[6], refGroesse = t[7];
  const std::uint64_t anzahl = grossEndian(t + 8, 8), oben = grossEndian(t + 16, 8),
                      tabelle = grossEndian(t + 24, 8);
  const std::uint64_t ende = d.size() - 32;
  // The order matters: the widths are known to be nonzero before the division, and tabelle is
  // known not to exceed ende before the subtraction. Dividing avoids a product that could wrap.
  // With 100 bytes of table and 2-byte offsets, at most 50 objects pass. The limit on anzahl also
  // bounds the vectors allocated below.
  if (offsetGroesse < 1 || offsetGroesse > 8 || refGroesse < 1 || refGroesse > 8 || anzahl == 0 ||
      anzahl > ende || oben >= anzahl || tabelle > ende || (ende - tabelle) / offsetGroesse < anzahl)
    return false;
  const auto stelle = [&](std::uint64_t i) {
    return grossEndian(b + tabelle + i * offsetGroesse, offsetGroesse);
  };
  // The references of container i (none for other objects); false when broken.
  const auto kinder = [&](std::uint64_t i, std::vector<std::uint64_t>& aus) {
    aus.clear();
    const std::uint64_t o = stelle(i);
    if (o < 8 || o >= tabelle) return false;
    const unsigned art = b[o] >> 4;
    if (art != 0xA && art != 0xC && art != 0xD) return true;
    // The low four bits hold the count; 15 means that an integer object with the real count
    // follows, whose own low bits give its width as a power of two. The bytes AF 11 01 2C start an
    // array of 300: 0x11 announces two bytes, and 0x012C is 300.
    std::uint64_t n = b[o] & 0xF, p = o + 1;
    if (n == 0xF) {
      if (p >= tabelle || (b[p] >> 4) != 0x1 || (b[p] & 0xF) > 3) return false;
      const unsigned laenge = 1u << (b[p] & 0xF);
      if (tabelle - (p + 1) < laenge) return false;
      n = grossEndian(b + p + 1, laenge);
      p += 1 + laenge;
    }
    // A dictionary lists its key references and then its value references, so 3 entries take 6
    // references.
    if (art == 0xD) n *= 2;
    if (n > (tabelle - p) / refGroesse) return false;
    for (std::uint64_t k = 0; k < n; ++k) {
      const auto ref = grossEndian(b + p + k * refGroesse, refGroesse);
      // stelle() reads the offset table without a check of its own, so a number must be below
      // anzahl before it joins the walk.
      if (ref >= anzahl) return false;
      aus.push_back(ref);
    }
    return true;
  };
  // Depth below each object (0: not yet known), by an explicit post-order
  // walk that visits every object and reference once.
  struct Schritt {
    std::uint64_t objekt;
    std::vector<std::uint64_t> offen;
    int tiefsteKinder = 0;
  };
  // An object without children measures 1, so an array that holds one array of numbers measures 3.
  // Zero can therefore stand for "not yet known".
  std::vector<int> tiefe(anzahl, 0);
  std::vector<bool> aufPfad(anzahl, false);
  std::vector<Schritt> pfad;
  std::vector<std::uint64_t> k;
  if (!kinder(oben, k)) return false;
  aufPfad[oben] = true;
  pfad.push_back({oben, k, 0});
  while (!pfad.empty()) {
    if (static_cast<int>(pfad.size()) > maxTiefe) return false;
    auto& s = pfad.back();
    if (s.offen.empty()) {
      // Copied out because s refers into pfad and dangles after pop_back().
      const auto fertig = s.objekt;
      tiefe[fertig] = s.tiefsteKinder + 1;
      aufPfad[fertig] = false;
      pfad.pop_back();
      // The path length alone misses shared objects, which are not walked again. If a chain
      // already measured at 400 is met again below 200 other containers, the path stays near 200,
      // but the sum is caught here on the way up.
      if (tiefe[fertig] > maxTiefe) return false;
      if (!pfad.empty()) pfad.back().tiefsteKinder = std::max(pfad.back().tiefsteKinder, tiefe[fertig]);
      continue;
    }
    const auto naechstes = s.offen.back();
    s.offen.pop_back();
    if (aufPfad[naechstes]) return false;  // a cycle
    if (tiefe[naechstes] > 0) {
      s.tiefsteKinder = std::max(s.tiefsteKinder, tiefe[naechstes]);
      continue;
    }
    if (!kinder(naechstes, k)) return false;
    aufPfad[naechstes] = true;
    // push_back() may move the steps, so s must not be used after this. The step gets its own copy
    // of k, which the next call of kinder() clears.
    pfad.push_back({naechstes, k, 0});
  }
  return true;
}

// XML: opening and closing <array> and <dict> tags, counted without parsing.
bool xmlFlach(std::string_view d) {
  int tiefe = 0;
  for (std::size_t p = d.find('<'); p != std::string_view::npos; p = d.find('<', p + 1)) {
    const bool zu = p + 1 < d.size() && d[p + 1] == '/';
    const auto name = d.substr(p + (zu ? 2 : 1), 5);
    const bool behaelter = name.rfind("array", 0) == 0 || name.rfind("dict", 0) == 0;
    if (!behaelter) continue;
    const auto schluss = d.find('>', p);
    // An empty element such as <dict/> has no closing tag that would count it down again, so it
    // must not count up.
    const bool leer = schluss != std::string_view::npos && schluss > 0 && d[schluss - 1] == '/';
    if (zu) {
      --tiefe;
    } else if (!leer && ++tiefe > maxTiefe) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string plistXml(const Wert::Woerterbuch& werte) {
  Plist wurzel(woerterbuchZuPlist(werte));
  char* xml = nullptr;
  std::uint32_t laenge = 0;
  plist_to_xml(static_cast<plist_t>(wurzel.get()), &xml, &laenge);
  std::unique_ptr<char, XmlFrei> halter(xml);
  return xml != nullptr ? std::string(xml, laenge) : std::string();
}

std::optional<Wert::Woerterbuch> plistLesen(const std::string& text) {
  // plist_from_memory() takes a 32-bit length; a longer text would be cut by the cast below.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (text.rfind("bplist00", 0) == 0 ? !binaerFlach(text) : !xmlFlach(text)) return std::nullopt;
  plist_t roh = nullptr;
  plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &roh);
  Plist wurzel(roh);
  // Callers get a dictionary or nothing: a valid list with an array or a string at the top is
  // refused too.
  if (roh == nullptr || plist_get_node_type(roh) != PLIST_DICT) return std::nullopt;
  auto w = ausPlist(roh, 0);
  if (!w) return std::nullopt;
  return *w->als<Wert::Woerterbuch>();
}

std::filesystem::path Einstellungen::standardOrdner() {
  return konfigOrdner() / "vok-remote";
}

// gewollt counts the changes made, geschrieben how many of them the last finished write covered;
// equal means idle. faden stands last so that it is destroyed before the lock and the signal its
// thread uses.
struct Einstellungen::Schreiber {
  std::mutex sperre;
  std::condition_variable_any signal;
  std::uint64_t gewollt = 0, geschrieben = 0;
  Faden faden;
};

Einstellungen::Einstellungen(std::filesystem::path datei) : datei_(std::move(datei)) {}

// Defined here because the header only declares Schreiber, and unique_ptr needs the full type to
// delete it.
Einstellungen::~Einstellungen() = default;

void Einstellungen::imHintergrundSchreiben() {
  std::lock_guard lock(sperre_);
  if (schreiber_) return;
  auto s = std::make_unique<Schreiber>();
  Schreiber* roh = s.get();
  // The thread works through roh, since schreiber_ is set only after a successful start. If the
  // start fails, schreiber_ stays null and aendern() goes on writing directly.
  const bool gestartet = roh->faden.starten("vok.einstellungen", [this, roh](std::stop_token halt) {
    std::unique_lock warte(roh->sperre);
    for (;;) {
      roh->signal.wait(warte, halt, [roh] { return roh->gewollt != roh->geschrieben; });
      if (roh->gewollt == roh->geschrieben) return;  // stopped with nothing left
      // Read before the dictionary is copied, so the copy holds at least the changes counted here.
      // Changes that arrive during a write are covered together by the next one: if gewollt goes
      // from 5 to 8 meanwhile, a single further write follows.
      const auto ziel = roh->gewollt;
      // Must be released before sperre_ is taken: aendern() holds sperre_ while it takes this
      // lock, so the opposite order here could deadlock.
      warte.unlock();
      Wert::Woerterbuch stand;
      {
        std::lock_guard w(sperre_);
        stand = werte_;
      }
      speichern(stand);
      warte.lock();
      // Advances after a failed write as well, otherwise warten() would block for good on a full
      // disk.
      roh->geschrieben = ziel;
      roh->signal.notify_all();
    }
  });
  if (gestartet) schreiber_ = std::move(s);
}

void Einstellungen::warten() {
  // sperre_ covers only the look at the pointer. Holding it during the wait would block the
  // writer, which needs it to copy the dictionary.
  Schreiber* s = nullptr;
  {
    std::lock_guard lock(sperre_);
    s = schreiber_.get();
  }
  if (s == nullptr) return;
  std::unique_lock lock(s->sperre);
  // The target is fixed on entry, so changes made later by other threads do not prolong the wait.
  const auto ziel = s->gewollt;
  s->signal.wait(lock, [s, ziel] { return s->geschrieben >= ziel; });
}

bool Einstellungen::aendern() {
  // The direct write runs with sperre_ held, so readers wait for the disk too.
  if (!schreiber_) return speichern(werte_);
  {
    std::lock_guard lock(schreiber_->sperre);
    ++schreiber_->gewollt;
  }
  // The writer and callers of warten() wait on the same signal; waking just one could pick the
  // wrong one.
  schreiber_->signal.notify_all();
  return true;
}

std::shared_ptr<Einstellungen> Einstellungen::oeffnen(const std::filesystem::path& ordner,
                                                      const std::string& domain) {
  auto e = std::make_shared<Einstellungen>(ordner / (domain + ".plist"));
  // The result is ignored on purpose of the contract: whatever happens to the file, the caller
  // gets a usable store, if need be an empty one.
  e->laden();
  return e;
}

std::shared_ptr<Einstellungen> Einstellungen::vorhandeneOeffnen(const std::filesystem::path& ordner,
                                                                const std::string& domain) {
  auto e = std::make_shared<Einstellungen>(ordner / (domain + ".plist"));
  std::error_code fehler;
  // laden() reports an absent file as success, hence the separate check. A file that does not
  // parse is moved aside on this path too.
  if (!std::filesystem::exists(e->datei_, fehler) || !e->laden()) return nullptr;
  return e;
}

bool Einstellungen::laden() {
  std::error_code fehler;
  if (!std::filesystem::exists(datei_, fehler)) return true;
  std::ifstream f(datei_, std::ios::binary);
  if (!f) {
    Protokoll::schreiben("Warnung: Einstellungen " + datei_.string() +
                         " nicht lesbar, Start mit Vorgaben ohne Speichern");
    // An empty path makes speichern() refuse from now on, so the store lives in memory only and
    // the file stays as it is.
    datei_.clear();
    return false;
  }
  std::stringstream inhalt;
  inhalt << f.rdbuf();
  f.close();
  if (auto w = plistLesen(inhalt.str())) {
    std::lock_guard lock(sperre_);
    werte_ = std::move(*w);
    return true;
  }
  auto beiseite = datei_;
  beiseite += ".unlesbar-" + zeitstempel();
  std::filesystem::rename(datei_, beiseite, fehler);
  if (fehler) {
    Protokoll::schreiben("Warnung: Einstellungen " + datei_.string() +
                         " unlesbar und nicht beiseitelegbar, Start mit Vorgaben ohne Speichern");
    // Never overwrite a file we could not move aside.
    datei_.clear();
  } else {
    Protokoll::schreiben("Warnung: Einstellungen " + datei_.string() + " unlesbar, beiseitegelegt als " +
                         beiseite.filename().string() + ", Start mit Vorgaben");
  }
  return false;
}

bool Einstellungen::speichern(const Wert::Woerterbuch& werte) const {
  if (datei_.empty()) return false;
  // The background writer and a direct write share the temporary file.
  std::lock_guard schreiben(schreibSperre_);
  std::error_code fehler;
  // An error here needs no check of its own: without the directory the open below fails and
  // reports it.
  std::filesystem::create_directories(datei_.parent_path(), fehler);
  const auto xml = plistXml(werte);
  // Placed beside the target, because rename() replaces a file atomically only within one file
  // system.
  auto tmp = datei_;
  tmp += ".neu";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = allesSchreiben(fd, xml) && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even when writing has failed; its own error counts
  // as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), datei_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int ordner = ::open(datei_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a failure to sync the directory does not change the
  // result.
  if (ordner >= 0) {
    ::fsync(ordner);
    ::close(ordner);
  }
  return true;
}

std::optional<Wert> Einstellungen::wert(const std::string& schluessel) const {
  std::lock_guard lock(sperre_);
  auto it = werte_.find(schluessel);
  if (it == werte_.end()) return std::nullopt;
  // The copy is made while the lock is still held, so the caller never holds a reference into
  // werte_.
  return it->second;
}

std::optional<bool> Einstellungen::wahrheit(const std::string& schluessel) const {
  std::lock_guard lock(sperre_);
  auto it = werte_.find(schluessel);
  if (it == werte_.end()) return std::nullopt;
  // No conversion between types: a stored integer 1 gives none here.
  if (auto* b = it->second.als<bool>()) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Einstellungen::ganzzahl(const std::string& schluessel) const {
  std::lock_guard lock(sperre_);
  auto it = werte_.find(schluessel);
  if (it == werte_.end()) return std::nullopt;
  if (auto* i = it->second.als<std::int64_t>()) return *i;
  return std::nullopt;
}

std::optional<std::string> Einstellungen::text(const std::string& schluessel) const {
  std::lock_guard lock(sperre_);
  auto it = werte_.find(schluessel);
  if (it == werte_.end()) return std::nullopt;
  if (auto* s = it->second.als<std::string>()) return *s;
  return std::nullopt;
}

Wert::Woerterbuch Einstellungen::alle() const {
  std::lock_guard lock(sperre_);
  return werte_;
}

bool Einstellungen::setzen(const std::string& schluessel, Wert wert) {
  std::lock_guard lock(sperre_);
  werte_[schluessel] = std::move(wert);
  return aendern();
}

bool Einstellungen::uebernehmen(const Wert::Woerterbuch& werte) {
  std::lock_guard lock(sperre_);
  // sperre_ is held from this copy until the write has succeeded or been undone, so no reader sees
  // entries that are then taken back. speichern() does not take sperre_ and may be called under
  // it.
  auto vorher = werte_;
  for (const auto& [k, v] : werte) werte_[k] = v;
  // Written at once even with a background writer: the caller needs to know.
  if (speichern(werte_)) return true;
  werte_ = std::move(vorher);
  return false;
}

bool Einstellungen::entfernen(const std::string& schluessel) {
  std::lock_guard lock(sperre_);
  // Nothing was stored under the key, so the file needs no write and the call counts as done.
  if (werte_.erase(schluessel) == 0) return true;
  return aendern();
}

}  // namespace vok
