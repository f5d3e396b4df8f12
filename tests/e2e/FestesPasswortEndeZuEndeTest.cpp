// Unattended access through the real keyring: run inside a session bus with
// an unlocked gnome-keyring (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Prozess.h"
#include "helfer/HelferSitzung.h"

using namespace vok;
using namespace std::chrono_literals;

namespace {

// Exit code and the combined standard output and error of one command.
struct Lauf {
  int code;
  std::string ausgabe;
};

// The host program with one command, `eingabe` on its standard input.
Lauf befehl(const std::map<std::string, std::string>& umgebung, const std::string& option,
            const std::string& eingabe) {
  std::string zeile;
  // Assignments in front of the command apply to that command alone. The single quotes protect
  // spaces; a value must not contain a single quote itself.
  for (const auto& [k, v] : umgebung) zeile += k + "='" + v + "' ";
  zeile += std::string("'") + VOK_REMOTE + "' " + option + " 2>&1";
  // popen in read mode offers no way to write, so the input goes through a file. It is closed at
  // the end of the next line, before the shell opens it, and the process number keeps parallel
  // test processes apart.
  const auto datei = std::filesystem::temp_directory_path() / ("vok-eingabe-" + std::to_string(::getpid()));
  { std::ofstream(datei) << eingabe; }
  zeile += " < '" + datei.string() + "'";
  Lauf l{-1, {}};
  if (FILE* p = ::popen(zeile.c_str(), "r")) {
    char puffer[512];
    while (std::fgets(puffer, sizeof puffer, p) != nullptr) l.ausgabe += puffer;
    const int status = ::pclose(p);
    // -1 stands for a command that did not exit normally, or for a failed popen.
    l.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(datei);
  return l;
}

}  // namespace

// Sets the password, logs in with it, removes it while the host runs, and finally reads the
// session log.
TEST(EndeZuEndeSchluesselbund, FestesPasswortLaesstOhneRueckfrageEin) {
  Xvfb x(std::string("800x600x24"));
  ASSERT_FALSE(std::string(x.name()).empty());
  char muster[] = "/tmp/vok-e2e-fest-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const auto tcp = freierPort(SOCK_STREAM);
  const std::map<std::string, std::string> umgebung = {
      {"DISPLAY", std::string(x.name())},         {"XDG_CONFIG_HOME", ordner + "/cfg"},
      {"XDG_DATA_HOME", ordner + "/data"},        {"LANG", "de_DE.UTF-8"},
      {"VOK_HEIMNETZ_PORT", std::to_string(tcp)}, {"VOK_SUCHE_PORT", std::to_string(freierPort(SOCK_DGRAM))}};

  // Surrounding blanks do not count: 7 characters remain, one short of the minimum of 8.
  auto kurz = befehl(umgebung, "--festes-passwort-setzen", "  1234567 \n");
  EXPECT_EQ(kurz.code, 1);
  EXPECT_NE(kurz.ausgabe.find("Mindestens 8 Zeichen."), std::string::npos);
  // Stored without the tab, blanks and newline, as the login below uses the bare "geheim-123".
  auto gesetzt = befehl(umgebung, "--festes-passwort-setzen", "\t geheim-123  \n");
  ASSERT_EQ(gesetzt.code, 0) << gesetzt.ausgabe;

  {
    Gastgeber host(VOK_REMOTE, umgebung);
    ASSERT_FALSE(host.passwort.empty());
    // Each call opens a new connection and ends an accepted session, so the function can be called
    // repeatedly.
    const auto anmelden = [&] {
      auto s = HelferSitzung::verbinden("127.0.0.1", tcp);
      EXPECT_TRUE(s);
      HelferZugang z;
      z.name = "Admin";
      z.passwort = "geheim-123";
      z.zeit = std::chrono::seconds(10);  // a question would leave this login waiting
      auto a = s->anmelden(z);
      if (a.stand == HelferStand::angenommen) s->beenden();
      return a;
    };
    auto a = anmelden();
    EXPECT_EQ(a.stand, HelferStand::angenommen) << a.grund;
    // With no waiting time this searches the lines already printed: the login must have gone
    // through without a question.
    EXPECT_TRUE(host.warteAufZeile("^Anfrage: ", 0s).empty());
    // Removing it from another process takes effect within seconds, without
    // restarting the host (the host reads the keyring on a timer, never while
    // a helper waits).
    ASSERT_EQ(befehl(umgebung, "--festes-passwort-entfernen", "").code, 0);
    const auto bis = std::chrono::steady_clock::now() + 15s;
    HelferAusgang b;
    // Tries again every half second until a login is refused or 15 seconds have passed; in the
    // latter case the check below fails.
    while ((b = anmelden()).stand == HelferStand::angenommen && std::chrono::steady_clock::now() < bis)
      std::this_thread::sleep_for(500ms);
    // The reason must be the password, so a login that merely timed out does not pass.
    EXPECT_EQ(b.grund, "passwort");
    EXPECT_EQ(host.beenden(), 0);
  }
  const auto log = dateiLesen(ordner + "/data/VOK Remote macOS Client/sitzung.log");
  EXPECT_NE(log.find("Festes Passwort gesetzt (unbeaufsichtigter Zugriff an)"), std::string::npos);
  EXPECT_NE(log.find("Anfrage von Admin über Heimnetz (festes Passwort, ohne Rückfrage)"), std::string::npos);
  EXPECT_NE(log.find("Festes Passwort entfernt"), std::string::npos);
  // The log names the events but must not contain the password.
  EXPECT_EQ(log.find("geheim-123"), std::string::npos);
  std::filesystem::remove_all(ordner);
}
