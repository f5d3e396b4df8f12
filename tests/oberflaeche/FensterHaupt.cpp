// The test programs' start: a private Xvfb and a private session bus.
// VOK_FENSTER_OHNE_XTEST=1: the Xvfb runs without XTEST. VOK_FENSTER_BUS_DA=1:
// the run brings its own session bus (with a keyring), none is started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TempOrdner.h"
#include "Xvfb.h"

namespace {

// A private session bus for the whole run, so tests never touch the desktop's.
pid_t busStarten() {
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(rohr[1], 3);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(rohr[1]);
  std::string adresse;
  char c = 0;
  while (::read(rohr[0], &c, 1) == 1 && c != '\n') adresse += c;
  ::close(rohr[0]);
  if (adresse.empty()) return pid;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  std::vector<std::string> zusatz;
  if (const char* o = std::getenv("VOK_FENSTER_OHNE_XTEST"); o != nullptr && std::string(o) == "1")
    zusatz = {"-extension", "XTEST"};
  vok::test::Xvfb x(std::string("1280x900x24"), std::nullopt, zusatz);
  if (!x.ok()) {
    std::fputs("kein Xvfb\n", stderr);
    return 1;
  }
  ::setenv("DISPLAY", x.name(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // Qt's own file dialog, which the tests drive, not the desktop's.
  ::unsetenv("QT_QPA_PLATFORMTHEME");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // Services the bus starts (a keyring asked for by a host under test) keep
  // their files in a private home, never in the user's.
  TempOrdner heim;
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const auto o = heim.pfad() / v;
    std::filesystem::create_directories(o);
    std::filesystem::permissions(o, std::filesystem::perms::owner_all);
    ::setenv(v, o.c_str(), 1);
  }
  const char* da = std::getenv("VOK_FENSTER_BUS_DA");
  const pid_t bus = da != nullptr && std::string(da) == "1" ? -1 : busStarten();
  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    code = RUN_ALL_TESTS();
  }
  if (bus > 0) {
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
  }
  return code;
}
