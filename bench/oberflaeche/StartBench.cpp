// Start-up cost of the window, against the host without windows in the same
// run: time from exec to the window's first painted frame (seen from the X
// server: the window "VOK Remote macOS Client" is mapped and its pixels are
// no longer one flat colour) against the time from exec to the headless
// host's printed password, and the resident memory of both after a few
// idle seconds.
// Usage: vok_start_bench [runs, default 5]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Prozess.h"

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

namespace {

constexpr const char* titel = "VOK Remote macOS Client";

// Resident memory in kB: atol skips the padding after "VmRSS:" and stops at the unit, so "VmRSS:
// 51200 kB" gives 51200. Returns -1 when the process is gone or the line is missing.
long rssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string zeile;
  while (std::getline(f, zeile))
    if (zeile.rfind("VmRSS:", 0) == 0) return std::atol(zeile.c_str() + 6);
  return -1;
}

// Reads a property of whatever type as raw bytes, at most 1024 of them, since the length 256
// counts four-byte units. A missing property and a failed request both give an empty string.
std::string eigenschaft(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
  auto* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
  if (r == nullptr) return {};
  std::string s(static_cast<const char*>(xcb_get_property_value(r)),
                static_cast<std::size_t>(xcb_get_property_value_length(r)));
  std::free(r);
  return s;
}

// Creates the atom if the server does not know it yet, so it can be looked up before any window
// exists. Gives XCB_ATOM_NONE when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// The window "haupt" is mapped and painted: its top-left corner (icon and
// title) holds more than one colour.
bool fensterGemalt(xcb_connection_t* c, xcb_window_t wurzel, xcb_atom_t netName) {
  // Looks only at direct children of the root, so the window has to be a top-level one without a
  // frame window around it. Each call takes a new snapshot of the tree, because the window appears
  // at some point between two polls.
  auto* baum = xcb_query_tree_reply(c, xcb_query_tree(c, wurzel), nullptr);
  if (baum == nullptr) return false;
  bool gemalt = false;
  const int n = xcb_query_tree_children_length(baum);
  const xcb_window_t* kinder = xcb_query_tree_children(baum);
  for (int i = 0; i < n && !gemalt; ++i) {
    // Either property may carry the title, so a window is skipped only when neither matches.
    if (eigenschaft(c, kinder[i], netName) != titel && eigenschaft(c, kinder[i], XCB_ATOM_WM_NAME) != titel)
      continue;
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kinder[i]), nullptr);
    const bool sichtbar = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!sichtbar) continue;
    // The server refuses an image whose rectangle reaches outside the window, for example while
    // the window is still smaller than 300x60. The null reply then counts as not painted and the
    // next poll tries again.
    auto* bild = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, kinder[i], 0, 0, 300, 60, ~0u), nullptr);
    if (bild == nullptr) continue;
    const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(bild));
    const int zahl = xcb_get_image_data_length(bild) / 4;
    // Compares the pixels with the first one and stops at the first difference. The mask drops the
    // top byte, which holds no colour at depth 24.
    for (int k = 1; k < zahl && !gemalt; ++k) gemalt = (p[k] & 0xffffff) != (p[0] & 0xffffff);
    std::free(bild);
  }
  std::free(baum);
  return gemalt;
}

// Starts a program with `umgebung` added to the inherited environment. The caller owns the
// returned pid and has to pass it to beenden, which also reaps it.
pid_t starten(const std::vector<std::string>& argumente, const std::map<std::string, std::string>& umgebung) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set after the fork, so the benchmark's own environment stays as it was.
    for (const auto& [k, v] : umgebung) ::setenv(k.c_str(), v.c_str(), 1);
    // Input and output go to /dev/null, while stderr stays connected and still shows the program's
    // error messages.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : argumente) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Blocks until the process has really ended, so its directories can be removed afterwards without
// it still writing there.
void beenden(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A private session bus, so a desktop's running instance is never asked.
pid_t busStarten(std::string& adresse) {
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
  // Reads byte by byte up to the newline. The parent has closed its write end before this;
  // otherwise the read would never see the end of the pipe if the daemon failed to start. In that
  // case `adresse` stays as it was.
  char z = 0;
  while (::read(rohr[0], &z, 1) == 1 && z != '\n') adresse += z;
  ::close(rohr[0]);
  return pid;
}

// For an even count this is the upper of the two middle values: with four runs, index 2, the third
// smallest. Gives 0 for none.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int laeufe = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Xvfb x(std::string("1280x900x24"));
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb startet nicht\n");
    return 1;
  }
  // Services the bus starts (the keyring the host asks for) keep their files
  // in a private home.
  char heimMuster[] = "/tmp/vok-startbench-heim-XXXXXX";
  const std::string heim = ::mkdtemp(heimMuster);
  // Has to happen before busStarten, because the bus and the services it starts inherit these
  // variables. Each directory is named after its variable.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string o = heim + "/" + v;
    std::filesystem::create_directories(o);
    ::setenv(v, o.c_str(), 1);
  }
  std::string bus;
  const pid_t busPid = busStarten(bus);
  xcb_connection_t* c = xcb_connect(x.name(), nullptr);
  if (xcb_connection_has_error(c) != 0) return 1;
  const xcb_window_t wurzel = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME");

  std::vector<double> fensterMs, kopflosMs, fensterKb, kopflosKb;
  for (int lauf = 0; lauf < laeufe; ++lauf) {
    char muster[] = "/tmp/vok-startbench-XXXXXX";
    const std::string ordner = ::mkdtemp(muster);
    // Each run gets a new directory for settings and data, so no run finds what an earlier one
    // left. Within a run both starts share it, the headless one going first.
    const std::map<std::string, std::string> umgebung{
        {"DISPLAY", x.name()},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        {"XDG_CONFIG_HOME", ordner + "/cfg"},
        {"XDG_DATA_HOME", ordner + "/data"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QT_QUICK_BACKEND", std::getenv("QT_QUICK_BACKEND") ? std::getenv("QT_QUICK_BACKEND") : ""},
        {"VOK_HEIMNETZ_PORT", "0"},
        {"VOK_SUCHE_PORT", "0"},
        {"LANG", "de_DE.UTF-8"},
    };

    // Headless: exec to the printed password.
    {
      // The password is already there when the constructor returns, so the time spent constructing
      // is the measured start-up time.
      const auto start = Uhr::now();
      Gastgeber kopflos(VOK_REMOTE, umgebung);
      const auto bereit = Uhr::now();
      if (kopflos.passwort.empty()) {
        std::fprintf(stderr, "Host ohne Fenster meldet sich nicht\n");
        return 1;
      }
      kopflosMs.push_back(std::chrono::duration<double, std::milli>(bereit - start).count());
      std::this_thread::sleep_for(3s);
      kopflosKb.push_back(static_cast<double>(rssKb(kopflos.pid())));
    }

    // Windowed: exec to the first painted frame.
    const auto start = Uhr::now();
    const pid_t pid = starten({VOK_REMOTE}, umgebung);
    bool gemalt = false;
    // Polls every 2 ms, so the measured time can be late by about one pause plus the round trips
    // to the X server. After 20 s the run counts as failed.
    while (!gemalt && Uhr::now() - start < 20s) {
      gemalt = fensterGemalt(c, wurzel, netName);
      if (!gemalt) std::this_thread::sleep_for(2ms);
    }
    const auto bild = Uhr::now();
    if (!gemalt) {
      std::fprintf(stderr, "Fenster erscheint nicht\n");
      beenden(pid);
      return 1;
    }
    fensterMs.push_back(std::chrono::duration<double, std::milli>(bild - start).count());
    // The same idle time as for the headless host, so both memory figures are taken at a
    // comparable point.
    std::this_thread::sleep_for(3s);
    fensterKb.push_back(static_cast<double>(rssKb(pid)));
    beenden(pid);
    std::filesystem::remove_all(ordner);
  }
  xcb_disconnect(c);
  if (busPid > 0) beenden(busPid);
  std::filesystem::remove_all(heim);

  // The median keeps one slow start, such as the first with cold caches, from shifting the result.
  const double fMs = median(fensterMs), kMs = median(kopflosMs);
  const double fKb = median(fensterKb), kKb = median(kopflosKb);
  std::printf("Start bis erstes Bild (Fenster): %.0f ms (Median aus %d)\n", fMs, laeufe);
  std::printf("Start bis Passwort (ohne Fenster): %.0f ms\n", kMs);
  std::printf("Verhaeltnis Start Fenster / ohne Fenster: %.2f (Ziel: erstes Bild unter 1000 ms)\n",
              fMs / kMs);
  std::printf("Speicher im Leerlauf (RSS): Fenster %.1f MiB, ohne Fenster %.1f MiB\n", fKb / 1024,
              kKb / 1024);
  std::printf("Verhaeltnis Speicher Fenster / ohne Fenster: %.2f (Ziel: hoechstens 2.5)\n", fKb / kKb);
  return 0;
}
