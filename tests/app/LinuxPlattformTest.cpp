/*
 * Checks what the Linux platform derives from its surroundings: a device id from files, the
 * languages from the environment, and the order in which screen backends are tried. File names and
 * session values are passed in as arguments where possible, so those cases do not depend on the
 * machine. The remaining tests set process-wide environment variables before they call the code.
 */
#include "plattform/linux/LinuxPlattform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "TempOrdner.h"

using namespace vok;

TEST(LinuxPlattform, KennungAusErsterLesbarerDatei) {
  TempOrdner t;
  std::ofstream(t.pfad() / "leer") << "\n";
  std::ofstream(t.pfad() / "id") << "4c4c4544-0044-4b10-8030-b4c04f4e3332\n";
  const std::string leer = (t.pfad() / "leer").string(), id = (t.pfad() / "id").string(),
                    fehlt = (t.pfad() / "fehlt").string();
  // The order matters: a missing file and a blank one are passed over before the third gives the
  // id, without its newline and in upper case. With a count of 2 no candidate is left, hence
  // nullopt.
  const char* dateien[] = {fehlt.c_str(), leer.c_str(), id.c_str()};
  EXPECT_EQ(kennungAusDateien(dateien, 3), "4C4C4544-0044-4B10-8030-B4C04F4E3332");
  EXPECT_EQ(kennungAusDateien(dateien, 2), std::nullopt);
}

TEST(LinuxPlattform, KennungIstStabil) {
  auto p = linuxPlattform();
  // Only the agreement of two calls is tested, since the value depends on the machine.
  EXPECT_EQ(p->plattformKennung(), p->plattformKennung());
}

TEST(LinuxPlattform, SprachenAusUmgebung) {
  struct Fall {
    const char *language, *lcAll, *lang;
    std::vector<std::string> erwartet;
  };
  // LANGUAGE is split at the colons and comes first, then one locale: LC_ALL if set, otherwise
  // LANG. The C locale names no language and gives an empty list.
  const Fall faelle[] = {
      {"de_AT:en", nullptr, "en_US.UTF-8", {"de_AT", "en", "en_US.UTF-8"}},
      {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr_FR.UTF-8"}},
      {nullptr, nullptr, "C.UTF-8", {}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const auto& f : faelle) {
    for (auto [name, wert] : {std::pair{"LANGUAGE", f.language}, {"LC_ALL", f.lcAll}, {"LANG", f.lang}}) {
      if (wert != nullptr) {
        setenv(name, wert, 1);
      } else {
        unsetenv(name);
      }
    }
    // In the POSIX order LC_MESSAGES stands between LC_ALL and LANG, so a value inherited from the
    // shell could change the result.
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(sprachenAusUmgebung(), f.erwartet);
  }
}

TEST(LinuxPlattform, BackendFolge) {
  using B = Backend;
  struct Fall {
    const char *vok, *typ, *wl;
    std::vector<B> folge;
  };
  // A known value in vok beats the session type and stands alone: "wayland" there gives no X11
  // fallback, while a detected Wayland session lists X11 second. An unknown value such as "quark"
  // is ignored.
  const Fall faelle[] = {
      {nullptr, "x11", nullptr, {B::x11}},
      {nullptr, "wayland", "wayland-0", {B::wayland, B::x11}},
      {nullptr, "wayland", nullptr, {B::wayland, B::x11}},
      // No session type (a terminal started by hand): the compositor's socket tells.
      {nullptr, nullptr, "wayland-0", {B::wayland, B::x11}},
      {nullptr, "", "", {B::x11}},
      {nullptr, "tty", "wayland-0", {B::x11}},
      {"x11", "wayland", "wayland-0", {B::x11}},
      {"wayland", "x11", nullptr, {B::wayland}},
      {"quark", "wayland", nullptr, {B::wayland, B::x11}},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(backendFolge(f.vok, f.typ, f.wl), f.folge)
        << (f.vok ? f.vok : "-") << " " << (f.typ ? f.typ : "-") << " " << (f.wl ? f.wl : "-");
  }
}

// The log says which interface serves the screen, and when Wayland was
// wanted but could not be reached (no session bus here).
TEST(LinuxPlattform, BildwegNenntDenRueckfallAufX11) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vok-bus", 1);
  const struct {
    const char* backend;
    const char* weg;
  } faelle[] = {{"x11", "X11"}, {"wayland", "X11 (Wayland nicht erreichbar)"}};
  for (const auto& f : faelle) {
    ::setenv("VOK_BACKEND", f.backend, 1);
    EXPECT_EQ(linuxPlattform()->bildweg(), f.weg) << f.backend;
  }
  ::unsetenv("VOK_BACKEND");
}
