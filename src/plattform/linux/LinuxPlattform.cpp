#include "plattform/linux/LinuxPlattform.h"

#include <pwd.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace vok {
namespace {

std::string getrimmt(std::string s) {
  auto weiss = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), weiss));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), weiss).base(), s.end());
  return s;
}

std::string huebscherName() {
  std::ifstream f("/etc/machine-info");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    auto wert = getrimmt(zeile.substr(16));
    if (wert.size() >= 2 && (wert.front() == '"' || wert.front() == '\'') && wert.back() == wert.front())
      wert = wert.substr(1, wert.size() - 2);
    return wert;
  }
  return {};
}

struct XcbTrennen {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbVerbindung = std::unique_ptr<xcb_connection_t, XcbTrennen>;

// Permissions on X11: the screen can be captured when the display opens and
// offers shared memory; input can be injected when XTEST is present. One
// connection is kept for the poll and reopened after the server went away.
class X11Freigaben {
 public:
  bool bildschirm() { return pruefen(&xcb_shm_id); }
  bool steuerung() { return pruefen(&xcb_test_id); }

 private:
  bool pruefen(xcb_extension_t* erweiterung) {
    std::lock_guard lock(sperre_);
    if (!verbindung_ || xcb_connection_has_error(verbindung_.get()) != 0) {
      verbindung_.reset(xcb_connect(nullptr, nullptr));
      if (xcb_connection_has_error(verbindung_.get()) != 0) {
        verbindung_.reset();
        return false;
      }
    }
    const auto* daten = xcb_get_extension_data(verbindung_.get(), erweiterung);
    return daten != nullptr && daten->present != 0;
  }

  std::mutex sperre_;
  XcbVerbindung verbindung_;
};

class LinuxPlattform final : public Plattform {
 public:
  std::string rechnerName() override {
    if (auto h = huebscherName(); !h.empty()) return h;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::string benutzerName() override {
    struct passwd pw {};
    struct passwd* ergebnis = nullptr;
    std::string puffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, puffer.data(), puffer.size(), &ergebnis) != 0 || ergebnis == nullptr)
      return {};
    std::string gecos = pw.pw_gecos != nullptr ? pw.pw_gecos : "";
    auto voll = getrimmt(gecos.substr(0, gecos.find(',')));
    return voll.empty() ? std::string(pw.pw_name) : voll;
  }

  std::optional<std::string> plattformKennung() override {
    static const char* const dateien[] = {"/sys/class/dmi/id/product_uuid", "/etc/machine-id",
                                          "/var/lib/dbus/machine-id"};
    return kennungAusDateien(dateien, 3);
  }

  std::vector<std::string> bevorzugteSprachen() override { return sprachenAusUmgebung(); }

  bool bildschirmFrei() override { return x11_.bildschirm(); }
  bool steuerungFrei() override { return x11_.steuerung(); }

 private:
  X11Freigaben x11_;
};

}  // namespace

std::optional<std::string> kennungAusDateien(const char* const* dateien, int anzahl) {
  for (int i = 0; i < anzahl; ++i) {
    std::ifstream f(dateien[i]);
    std::string wert;
    if (!f || !std::getline(f, wert)) continue;
    wert = getrimmt(wert);
    if (wert.empty()) continue;
    std::transform(wert.begin(), wert.end(), wert.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return wert;
  }
  return std::nullopt;
}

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
      break;
    }
  }
  return sprachen;
}

std::unique_ptr<Plattform> linuxPlattform() {
  return std::make_unique<LinuxPlattform>();
}

}  // namespace vok
