/*
 * Checks the desktop entry that starts the program at login: where it is written, when it counts
 * as active, how failures are described and how the program path is quoted. The fixture points
 * HOME and XDG_CONFIG_HOME into a temporary folder, so the tests write, read and damage entries
 * there without touching the real settings. The quoting rules are first compared as text and then
 * proved by letting GLib launch a script from an awkward path.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plattform/linux/dienste/XdgAutostart.h"

namespace vok {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string; the launch test polls with this until its
// marker file appears.
std::string lesen(const fs::path& p) {
  std::ifstream ein(p);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

void schreibenDatei(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call. A script still open for writing could not be executed.
  std::ofstream(p) << text;
}

// A private HOME and XDG_CONFIG_HOME per test, restored afterwards.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a modifiable array and not
    // a pointer to a literal.
    char muster[] = "/tmp/vok-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    wurzel_ = muster;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* alt = std::getenv(name);
      // nullopt records that a variable was not set, so TearDown removes it again instead of
      // leaving it set. The value is copied because the setenv calls below may invalidate what
      // getenv returned.
      alt_.emplace_back(name, alt ? std::optional<std::string>(alt) : std::nullopt);
    }
    ::setenv("HOME", (wurzel_ / "heim").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (wurzel_ / "konfig").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, wert] : alt_) {
      if (wert)
        ::setenv(name.c_str(), wert->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(wurzel_);
  }
  // Spelled out here instead of taken from autostartDatei, so a change of place in the tested code
  // makes the tests fail.
  fs::path datei() const { return wurzel_ / "konfig/autostart/de.vokwerk.remote.mac.client.desktop"; }

  fs::path wurzel_;
  std::vector<std::pair<std::string, std::optional<std::string>>> alt_;
};

TEST_F(AutostartTest, AnUndAus) {
  auto a = xdgAutostart("/opt/vok/vok-remote");
  EXPECT_FALSE(a->aktiv());
  EXPECT_EQ(a->setzen(false), std::nullopt) << "removing a missing entry is no failure";

  ASSERT_EQ(a->setzen(true), std::nullopt);
  EXPECT_EQ(autostartDatei(), datei());
  EXPECT_TRUE(a->aktiv());
  const std::string text = lesen(datei());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/vok/vok-remote\"\n"), std::string::npos) << text;
  // Writing again replaces in place and leaves no temporary files behind.
  ASSERT_EQ(a->setzen(true), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(datei().parent_path()), fs::directory_iterator()), 1);

  ASSERT_EQ(a->setzen(false), std::nullopt);
  EXPECT_FALSE(fs::exists(datei()));
  EXPECT_FALSE(a->aktiv());
}

TEST_F(AutostartTest, OrtAusDerUmgebung) {
  const struct {
    const char* xdg;  // nullptr: unset
    fs::path erwartet;
  } faelle[] = {
      {nullptr, "heim/.config/autostart/de.vokwerk.remote.mac.client.desktop"},
      {"", "heim/.config/autostart/de.vokwerk.remote.mac.client.desktop"},
      {"relativ/konfig", "heim/.config/autostart/de.vokwerk.remote.mac.client.desktop"},
  };
  for (const auto& f : faelle) {
    if (f.xdg)
      ::setenv("XDG_CONFIG_HOME", f.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostartDatei(), wurzel_ / f.erwartet) << (f.xdg ? f.xdg : "(unset)");
  }
  // The relative XDG_CONFIG_HOME of the last case is still set here, so writing has to follow the
  // same fallback to HOME as the path lookup.
  ASSERT_EQ(xdgAutostart("/bin/true")->setzen(true), std::nullopt);
  EXPECT_TRUE(fs::exists(wurzel_ / faelle[0].erwartet));
}

TEST_F(AutostartTest, VersteckterEintragIstAus) {
  auto a = xdgAutostart("/opt/vok/vok-remote");
  // Spaces around key and value are ignored, the key has to match whole (X-Hidden does not count),
  // and a Hidden line in another group such as an action has no effect.
  const struct {
    const char* inhalt;
    bool aktiv;
  } faelle[] = {
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nHidden = true \n", false},
      {"[Desktop Entry]\nExec=x\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"[Desktop Entry]\nExec=x\nX-Hidden=true\n", true},
  };
  for (const auto& f : faelle) {
    schreibenDatei(datei(), f.inhalt);
    EXPECT_EQ(a->aktiv(), f.aktiv) << f.inhalt;
  }
  // Switching on again overrides the user's hidden copy.
  schreibenDatei(datei(), faelle[0].inhalt);
  ASSERT_EQ(a->setzen(true), std::nullopt);
  EXPECT_TRUE(a->aktiv());
}

TEST_F(AutostartTest, FehlerWirdBeschrieben) {
  // "autostart" is a file, so the entry can neither be written nor exist.
  schreibenDatei(wurzel_ / "konfig/autostart", "kein Ordner");
  auto a = xdgAutostart("/opt/vok/vok-remote");
  const auto fehler = a->setzen(true);
  ASSERT_TRUE(fehler);
  EXPECT_NE(fehler->find("autostart"), std::string::npos) << *fehler;
  EXPECT_FALSE(a->aktiv());
  // With a file in place of the folder there can be no entry, so switching off counts as done even
  // though switching on failed.
  EXPECT_EQ(a->setzen(false), std::nullopt);
}

// Two layers of escaping are at work. Quoting puts a backslash before ", `, $ and \, then the
// desktop file format doubles each backslash: a"b becomes a\"b and then a\\"b, and a single
// backslash ends up as four. A percent sign is doubled because it starts a field code, and a real
// tab is written as backslash and t.
TEST(ExecArgument, Quoting) {
  const struct {
    const char* pfad;
    const char* datei;  // as written after "Exec="
  } faelle[] = {
      {"/usr/bin/vok-remote", R"("/usr/bin/vok-remote")"},
      {"/opt/VOK Remote/vok", R"("/opt/VOK Remote/vok")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/100%", R"("/opt/100%%")"},
      {"/opt/a\tb", R"("/opt/a\tb")"},
  };
  for (const auto& f : faelle) EXPECT_EQ(execArgument(f.pfad), f.datei) << f.pfad;
}

// The entry as a desktop's launcher reads it: GLib parses the file, unquotes
// Exec and starts the program, whose path is full of characters that need quoting.
// ("%" stays out: GLib checks the program exists before it undoes "%%".)
TEST_F(AutostartTest, StartetDasProgrammUeberGlib) {
  const fs::path ordner = wurzel_ / "Programme mit \"Zitat\" $HOME `x` \\ 'a'";
  const fs::path programm = ordner / "vok remote";
  const fs::path marke = wurzel_ / "gestartet";
  fs::create_directories(ordner);
  // The script writes the path it was started under into the marker file, so a wrongly unquoted
  // path shows up as a different text.
  schreibenDatei(programm, "#!/bin/sh\nprintf '%s' \"$0\" > \"$VOK_MARKE\"\n");
  fs::permissions(programm, fs::perms::owner_all);
  ::setenv("VOK_MARKE", marke.c_str(), 1);

  ASSERT_EQ(xdgAutostart(programm)->setzen(true), std::nullopt);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(datei().c_str());
  ASSERT_NE(info, nullptr) << lesen(datei());
  GError* fehler = nullptr;
  const bool gestartet = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &fehler);
  // Released before the assertion, which would otherwise leave the test early and leak it.
  g_object_unref(info);
  ASSERT_TRUE(gestartet) << (fehler ? fehler->message : "");
  // The launch returns without waiting for the script, so the marker is polled for up to 200 x 50
  // ms = 10 s.
  for (int i = 0; i < 200 && lesen(marke).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lesen(marke), programm.native());
  ::unsetenv("VOK_MARKE");
}

}  // namespace
}  // namespace vok
