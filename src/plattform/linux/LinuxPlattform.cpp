/*
 * Builds the Linux side of the platform, with each service made at its first use and kept until
 * the platform goes. The choice between Wayland and X11 falls once, in wayland(); the
 * display-bound calls go through it first and turn to the X11 parts when it returns nullptr. Key
 * store, sleep inhibitor, autostart and sound do not depend on that choice and come straight from
 * einmal(). Permission requests on Wayland gather in a list while one dialog thread runs, and
 * beantworten() then answers them together. The free functions at the end read only files,
 * environment or arguments, so they work without a display.
 */
#include "plattform/linux/LinuxPlattform.h"

#include "basis/Faden.h"
#include "basis/Text.h"

#include "plattform/Autostart.h"
#include "plattform/Schluesselbund.h"
#include "plattform/Tonanlage.h"
#include "plattform/Wachhalten.h"
#include "plattform/Zwischenablage.h"
#include "plattform/linux/ablage/X11Zwischenablage.h"
#include "plattform/linux/dienste/LogindWachhalten.h"
#include "plattform/linux/dienste/SecretSchluesselbund.h"
#include "plattform/linux/dienste/XdgAutostart.h"
#include "plattform/linux/ton/PulseTonanlage.h"
#include "plattform/linux/wayland/Wayland.h"
#include "plattform/linux/x11/X11.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace vok {

namespace {

// Takes the first PRETTY_HOSTNAME line, so `PRETTY_HOSTNAME="Office PC"` gives Office PC. Without
// the file or the line the result is empty and the caller falls back to the host name. Backslash
// escapes inside the quotes are left as they stand.
std::string huebscherName() {
  std::ifstream f("/etc/machine-info");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    // 16 is the length of "PRETTY_HOSTNAME=".
    auto wert = getrimmt(zeile.substr(16), " \t\n\v\f\r");
    // Two characters at least, or a lone quote would count as its own partner.
    if (wert.size() >= 2 && (wert.front() == '"' || wert.front() == '\'') && wert.back() == wert.front())
      wert = wert.substr(1, wert.size() - 2);
    return wert;
  }
  return {};
}

// Input where no display can be reached: every event is dropped, as the
// system would drop it without the permission.
class OhneEingabe final : public Eingabegeraet {
 public:
  void bewegen(int, int) override {}
  void knopf(Knopf, bool) override {}
  void rad(int) override {}
  void taste(int, bool) override {}
  std::optional<std::pair<int, int>> zeigerOrt() override { return std::nullopt; }
  std::optional<Bildschirm> hauptBildschirm() override { return std::nullopt; }
  // Callers have to cope with nullptr here.
  std::unique_ptr<Bewegungsmelder> bewegungsmelder() override { return nullptr; }
};

class LinuxPlattform final : public Plattform {
 public:
  std::string rechnerName() override {
    if (auto h = huebscherName(); !h.empty()) return h;
    // Zero-filled with the last byte held back, so a name that is cut off still ends in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::string benutzerName() override {
    struct passwd pw {};
    struct passwd* ergebnis = nullptr;
    // The strings in pw point into this buffer, so it has to live until they have been copied.
    std::string puffer(16384, '\0');
    // A return of 0 with a null result means that the user has no entry.
    if (::getpwuid_r(::getuid(), &pw, puffer.data(), puffer.size(), &ergebnis) != 0 || ergebnis == nullptr)
      return {};
    std::string gecos = pw.pw_gecos != nullptr ? pw.pw_gecos : "";
    // The full name is the part before the first comma: "Test User,Room 3" gives Test User.
    // Without a comma the whole field is taken; if nothing is left, the login name stands in.
    auto voll = getrimmt(gecos.substr(0, gecos.find(',')), " \t\n\v\f\r");
    return voll.empty() ? std::string(pw.pw_name) : voll;
  }

  std::optional<std::string> plattformKennung() override {
    // The first file is normally readable by root alone, so an ordinary process usually ends up
    // with the machine-id. The count passed below must match this list.
    static const char* const dateien[] = {"/sys/class/dmi/id/product_uuid", "/etc/machine-id",
                                          "/var/lib/dbus/machine-id"};
    return kennungAusDateien(dateien, 3);
  }

  std::vector<std::string> bevorzugteSprachen() override { return sprachenAusUmgebung(); }

  // On Wayland both permissions are the grant of the remote-desktop session.
  bool bildschirmFrei() override {
    if (auto* w = wayland()) return w->freigegeben();
    return x11BildschirmFrei();
  }
  bool steuerungFrei() override {
    if (auto* w = wayland()) return w->steuerungFreigegeben();
    return x11SteuerungFrei();
  }
  Freigabewege freigabewege() override {
    Freigabewege w;
    // Only the portal route counts as having a dialog; Mutter and X11 leave this false.
    w.dialog = wayland() != nullptr && wayland()->weg() == WaylandDesktop::Weg::portal;
    return w;
  }

  // X11: no page, nothing remembered, no restart; a request checks again.
  // Wayland: the desktop's dialog, on a thread of its own because it waits
  // for the user; requests made while it shows get its answer.
  void freigabeAnfragen(FreigabeArt art, std::function<void(Freigabelage)> fertig) override {
    auto* w = wayland();
    // On X11 the answer comes before this call returns, on the caller's thread.
    if (w == nullptr) return fertig(x11FreigabePruefen(art));
    std::unique_lock lock(anfrageSperre_);
    wartende_.emplace_back(art, std::move(fertig));
    // The open dialog's thread will take this request from the list along with the others.
    if (dialogOffen_) return;
    anfrage_.warten();  // the last dialog's thread has handed out its answers
    dialogOffen_ = true;
    if (anfrage_.starten("vok.freigabe", [this, w](std::stop_token halt) {
          const bool ja = w->freigabeAnfragen(portalFrist, std::move(halt));
          // The outcome supplies only the reason. Whether a request is granted is looked up for
          // each one, since the screen may be free while control is not.
          beantworten(*w, ja ? "" : "abgelehnt");
        }))
      return;
    // beantworten() takes the same mutex, which is not recursive.
    lock.unlock();
    beantworten(*w, "fehler");
  }

  std::string bildweg() override {
    // Called for its side effect: the choice of backend fills bildweg_.
    wayland();
    return bildweg_;
  }

  Bildquelle& bildquelle() override {
    if (auto* w = wayland()) return w->bildquelle();
    return einmal(bildquelle_, [] { return x11Bildquelle(); });
  }
  // Without a display input falls back to an object that drops events, and
  // the display is tried again on the next request.
  Eingabegeraet& eingabegeraet() override {
    if (auto* w = wayland()) return w->eingabegeraet();
    // einmal() does not fit here because it dereferences what was made, while x11Eingabegeraet()
    // may yield nullptr. An empty field is what makes the next request try again.
    std::lock_guard lock(sperre_);
    if (!eingabe_) eingabe_ = x11Eingabegeraet();
    if (eingabe_) return *eingabe_;
    return ohneEingabe_;
  }
  Zwischenablage& zwischenablage() override {
    if (auto* w = wayland()) return w->zwischenablage();
    return einmal(ablage_, [] { return x11Zwischenablage(); });
  }
  Schluesselbund& schluesselbund() override {
    return einmal(schluesselbund_, [] { return secretSchluesselbund(); });
  }
  Wachhalten& wachhalten() override {
    return einmal(wach_, [] { return logindWachhalten(); });
  }
  Autostart& autostart() override {
    return einmal(autostart_, [] { return xdgAutostart(); });
  }
  Tonanlage& tonanlage() override {
    return einmal(ton_, [] { return pulseTonanlage(); });
  }

 private:
  // The Wayland desktop when it is the chosen backend; nullptr for X11. The
  // backends are tried in their order once, at the first use.
  WaylandDesktop* wayland() {
    // Concurrent first callers wait here until the choice is made; afterwards wayland_ and
    // bildweg_ are only read and need no lock.
    std::call_once(gewaehlt_, [this] {
      bool versucht = false;
      for (const auto b : backendFolge(std::getenv("VOK_BACKEND"), std::getenv("XDG_SESSION_TYPE"),
                                       std::getenv("WAYLAND_DISPLAY"))) {
        if (b == Backend::x11) break;
        versucht = true;
        // This takes sperre_, so wayland() must not be called with sperre_ held; eingabegeraet()
        // locks only after asking it.
        auto& sb = schluesselbund();
        std::optional<WaylandDesktop::Weg> weg;
        // Values other than these two leave `weg` empty, as if the variable were not set.
        if (const char* w = std::getenv("VOK_WAYLAND"); w != nullptr) {
          if (std::string_view(w) == "mutter") weg = WaylandDesktop::Weg::mutter;
          if (std::string_view(w) == "portal") weg = WaylandDesktop::Weg::portal;
        }
        wayland_ = waylandDesktop(&sb, weg);
        if (wayland_) {
          bildweg_ = wayland_->weg() == WaylandDesktop::Weg::mutter ? "Wayland über Mutter"
                                                                    : "Wayland über das Desktop-Portal";
          return;
        }
      }
      // X11 is also where a forced "wayland" ends up when it cannot be reached, though
      // backendFolge() did not list X11.
      bildweg_ = versucht ? "X11 (Wayland nicht erreichbar)" : "X11";
    });
    return wayland_.get();
  }

  // Answers every waiting request with the grant as it now stands.
  void beantworten(WaylandDesktop& w, const std::string& grund) {
    std::vector<std::pair<FreigabeArt, std::function<void(Freigabelage)>>> wartende;
    {
      // Clearing the flag and taking the list belong in one locked step: a request that comes
      // later then opens a new dialog instead of joining a list already answered. The callbacks
      // run after the lock is released.
      std::lock_guard lock(anfrageSperre_);
      dialogOffen_ = false;
      wartende.swap(wartende_);
    }
    for (auto& [art, fertig] : wartende) {
      const bool frei = art == FreigabeArt::bildschirm ? w.freigegeben() : w.steuerungFreigegeben();
      // When the dialog succeeded but this kind was not granted, `grund` is empty and "abgelehnt"
      // takes its place.
      fertig(Freigabelage{frei, frei ? "" : grund.empty() ? "abgelehnt" : grund});
    }
  }

  template <class T, class Machen>
  T& einmal(std::unique_ptr<T>& feld, Machen machen) {
    // The lock is held while `machen` runs, so it must not come back for another service of this
    // object, and it must not return nullptr. The reference stays good because the field is never
    // replaced.
    std::lock_guard lock(sperre_);
    if (!feld) feld = machen();
    return *feld;
  }

  std::mutex sperre_;
  std::unique_ptr<Bildquelle> bildquelle_;
  std::unique_ptr<Eingabegeraet> eingabe_;
  OhneEingabe ohneEingabe_;
  std::unique_ptr<Zwischenablage> ablage_;
  std::unique_ptr<Schluesselbund> schluesselbund_;
  std::unique_ptr<Wachhalten> wach_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Tonanlage> ton_;
  std::once_flag gewaehlt_;
  // Declared after schluesselbund_, whose object it was given a pointer to, so it is destroyed
  // before it.
  std::unique_ptr<WaylandDesktop> wayland_;
  std::string bildweg_;       // set once with the choice
  std::mutex anfrageSperre_;  // guards wartende_, dialogOffen_ and the start of anfrage_
  std::vector<std::pair<FreigabeArt, std::function<void(Freigabelage)>>> wartende_;
  bool dialogOffen_ = false;
  // Last member: goes first, calling off an open dialog while the desktop is still there.
  Faden anfrage_;
};

}  // namespace

// Looks at the first line of each file and moves on when the file cannot be read or that line is
// blank. The value is trimmed and put in upper case, so "ab12" and "AB12" give the same
// identifier.
std::optional<std::string> kennungAusDateien(const char* const* dateien, int anzahl) {
  for (int i = 0; i < anzahl; ++i) {
    std::ifstream f(dateien[i]);
    std::string wert;
    if (!f || !std::getline(f, wert)) continue;
    wert = getrimmt(wert, " \t\n\v\f\r");
    if (wert.empty()) continue;
    std::transform(wert.begin(), wert.end(), wert.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return wert;
  }
  return std::nullopt;
}

// LANGUAGE=de:en with LANG=de_AT.UTF-8 gives de, en, de_AT.UTF-8. Duplicates and encoding suffixes
// are kept.
std::vector<std::string> sprachenAusUmgebung() {
  std::vector<std::string> sprachen;
  auto nimm = [&](const std::string& s) {
    // "C" and "POSIX" name no language.
    if (s.empty() || s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) return;
    sprachen.push_back(s);
  };
  if (const char* l = std::getenv("LANGUAGE"); l != nullptr) {
    std::stringstream liste(l);
    std::string teil;
    while (std::getline(liste, teil, ':')) nimm(teil);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* w = std::getenv(name); w != nullptr && w[0] != '\0') {
      nimm(w);
      // The first variable that is not empty decides, even when nimm() rejects it: with LC_ALL=C,
      // LANG is not consulted.
      break;
    }
  }
  return sprachen;
}

std::vector<Backend> backendFolge(const char* vokBackend, const char* sitzungsTyp,
                                  const char* waylandDisplay) {
  // The comparison is exact; other spellings count as not set.
  const std::string_view erzwungen = vokBackend != nullptr ? vokBackend : "";
  if (erzwungen == "x11") return {Backend::x11};
  if (erzwungen == "wayland") return {Backend::wayland};
  const std::string_view typ = sitzungsTyp != nullptr ? sitzungsTyp : "";
  // WAYLAND_DISPLAY matters only without a session type: type "x11" with the variable set still
  // gives X11 alone.
  const bool wayland =
      typ == "wayland" || (typ.empty() && waylandDisplay != nullptr && waylandDisplay[0] != '\0');
  if (wayland) return {Backend::wayland, Backend::x11};
  return {Backend::x11};
}

std::unique_ptr<Plattform> linuxPlattform() {
  return std::make_unique<LinuxPlattform>();
}

}  // namespace vok
