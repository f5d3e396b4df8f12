#include "plattform/linux/LinuxPlattform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "TempOrdner.h"

using namespace vok;

TEST(LinuxPlattform, KennungAusErsterLesbarerDatei) {
  TempOrdner t;
  std::ofstream(t.pfad() / "leer") << "\n";
  std::ofstream(t.pfad() / "id") << "4c4c4544-0044-4b10-8030-b4c04f4e3332\n";
  const std::string leer = (t.pfad() / "leer").string(), id = (t.pfad() / "id").string(),
                    fehlt = (t.pfad() / "fehlt").string();
  const char* dateien[] = {fehlt.c_str(), leer.c_str(), id.c_str()};
  EXPECT_EQ(kennungAusDateien(dateien, 3), "4C4C4544-0044-4B10-8030-B4C04F4E3332");
  EXPECT_EQ(kennungAusDateien(dateien, 2), std::nullopt);
}

TEST(LinuxPlattform, KennungIstStabil) {
  auto p = linuxPlattform();
  EXPECT_EQ(p->plattformKennung(), p->plattformKennung());
}

TEST(LinuxPlattform, SprachenAusUmgebung) {
  struct Fall {
    const char *language, *lcAll, *lang;
    std::vector<std::string> erwartet;
  };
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
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(sprachenAusUmgebung(), f.erwartet);
  }
}

namespace {
// A real X server for the permission check.
class Xvfb {
 public:
  Xvfb() {
    int rohr[2];
    if (::pipe(rohr) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(rohr[0]);
      auto fd = std::to_string(rohr[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(rohr[1]);
    char puffer[32] = {};
    ssize_t n = ::read(rohr[0], puffer, sizeof puffer - 1);
    ::close(rohr[0]);
    if (n > 0) anzeige_ = ":" + std::to_string(std::atoi(puffer));
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& anzeige() const { return anzeige_; }

 private:
  pid_t pid_ = -1;
  std::string anzeige_;
};
}  // namespace

TEST(LinuxPlattform, FreigabenAmEchtenXServer) {
  Xvfb x;
  ASSERT_FALSE(x.anzeige().empty());
  setenv("DISPLAY", x.anzeige().c_str(), 1);
  auto p = linuxPlattform();
  EXPECT_TRUE(p->bildschirmFrei());
  EXPECT_TRUE(p->steuerungFrei());
  setenv("DISPLAY", ":987", 1);
  auto ohne = linuxPlattform();
  EXPECT_FALSE(ohne->bildschirmFrei());
  EXPECT_FALSE(ohne->steuerungFrei());
  unsetenv("DISPLAY");
}
