/*
 * Looks up the user's folders by reading user-dirs.dirs line by line, with names under the home
 * folder as fallback. zuhause() gives the base for the configuration path, for `$HOME` inside
 * entries and for the fallback.
 */
#include "sitzung/Benutzerordner.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vok::benutzerordner {

std::string zuhause() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return h;
  if (const passwd* p = ::getpwuid(::getuid()); p != nullptr && p->pw_dir != nullptr) return p->pw_dir;
  return "/";
}

std::optional<std::string> pfad(std::string_view schluessel) {
  std::string konfig;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
    konfig = x;
  } else {
    konfig = zuhause() + "/.config";
  }
  std::ifstream datei(konfig + "/user-dirs.dirs");
  const std::string name = "XDG_" + std::string(schluessel) + "_DIR=";
  const std::string heim = zuhause();
  std::optional<std::string> fund;
  // A file that cannot be opened yields no lines and so no folder. There is no break on a match:
  // the last usable entry for a key wins.
  for (std::string zeile; std::getline(datei, zeile);) {
    if (zeile.rfind(name, 0) != 0) continue;
    std::string wert = zeile.substr(name.size());
    if (wert.size() < 2 || wert.front() != '"' || wert.back() != '"') continue;
    wert = wert.substr(1, wert.size() - 2);
    // The file's own quoting: \" and \\ and \$.
    std::string klar;
    for (std::size_t i = 0; i < wert.size(); ++i) {
      if (wert[i] == '\\' && i + 1 < wert.size()) ++i;
      klar += wert[i];
    }
    if (klar.rfind("$HOME", 0) == 0) {
      klar = heim + klar.substr(5);
    } else if (klar.empty() || klar.front() != '/') {
      continue;
    }
    while (klar.size() > 1 && klar.back() == '/') klar.pop_back();
    fund = klar;
  }
  // Trailing slashes are gone by now, so an entry of `"$HOME/"` also counts as the home folder.
  if (fund && *fund == heim) return std::nullopt;
  return fund;
}

std::string empfangsOrdner() {
  return pfad("DOWNLOAD").value_or(zuhause() + "/Downloads") + "/VOK Remote";
}

}  // namespace vok::benutzerordner
