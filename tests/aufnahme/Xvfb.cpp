/*
 * Starts a throwaway X server as a child process and gives tests a bare xcb client on it. The
 * server reports its display number through a pipe, and that number becomes the name that Fenster
 * connects to and that ausfuehren passes on as DISPLAY. Fenster covers the screen with one focused
 * window, so injected input lands in its event queue, where sammeln picks it up. Check ok() before
 * using the name, because the constructor reports failure only by leaving it empty.
 */
#include "Xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vok::test {

namespace {
int warten(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

Xvfb::Xvfb(int breite, int hoehe) {
  int rohr[2];
  if (pipe(rohr) != 0) return;
  const std::string schirm = std::to_string(breite) + "x" + std::to_string(hoehe) + "x24";
  const std::string fd = std::to_string(rohr[1]);
  const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                        schirm.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", 0, 0);
  const int r = posix_spawnp(&pid_, "Xvfb", &aktionen, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  // Only the child may hold the write end now. If Xvfb exits early, the read below then sees end
  // of file at once instead of waiting out the 10 second poll.
  close(rohr[1]);
  if (r != 0) {
    // A failed spawn may leave pid_ undefined, and beenden must not signal a stray process.
    pid_ = -1;
    close(rohr[0]);
    return;
  }
  std::string nummer;
  pollfd p{rohr[0], POLLIN, 0};
  char zeichen = 0;
  while (poll(&p, 1, 10000) > 0 && read(rohr[0], &zeichen, 1) == 1 && zeichen != '\n') nummer += zeichen;
  close(rohr[0]);
  // Xvfb writes the number and a newline, so "99\n" becomes ":99".
  if (!nummer.empty()) name_ = ":" + nummer;
}

Xvfb::~Xvfb() {
  beenden();
}

void Xvfb::beenden() {
  // Makes a second call harmless, and keeps kill from getting -1, which would signal every process
  // we may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  warten(pid_);
  pid_ = -1;
}

int Xvfb::ausfuehren(const std::vector<std::string>& befehl) const {
  std::vector<char*> argv;
  for (const auto& s : befehl) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> umgebung{"DISPLAY=" + name_};
  for (char** e = environ; *e != nullptr; ++e) {
    // Leaves out the inherited DISPLAY so the child finds just the entry for this server.
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) umgebung.emplace_back(*e);
  }
  std::vector<char*> envp;
  // The pointers refer into umgebung, so they are taken only once it has stopped growing.
  for (auto& s : umgebung) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addopen(&aktionen, 1, "/dev/null", 0, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &aktionen, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&aktionen);
  return r == 0 ? warten(pid) : -1;
}

Fenster::Fenster(const char* display) {
  int nr = 0;
  c_ = xcb_connect(display, &nr);
  if (xcb_connection_has_error(c_) != 0) return;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  fenster_ = xcb_generate_id(c_);
  // The values must follow the bit order of the mask: back pixel, override redirect, event mask.
  // Without the exposure bit the wait below would run its full 3 seconds.
  const std::uint32_t werte[] = {s->black_pixel, 1 /* override redirect */,
                                 XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                     XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, fenster_, s->root, 0, 0, s->width_in_pixels,
                    s->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, werte);
  xcb_map_window(c_, fenster_);
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, fenster_, XCB_CURRENT_TIME);
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, fenster_, 0, nullptr);
  // The reply arrives only after the server has handled the requests before it, so this round trip
  // acts as a barrier. fuellen uses the same trick.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  // Wait for the first expose so later drawing is not cleared by the map.
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < bis) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const bool expose = (e->response_type & 0x7F) == XCB_EXPOSE;
    free(e);
    if (expose) break;
  }
}

Fenster::~Fenster() {
  xcb_disconnect(c_);
}

void Fenster::fuellen(int x, int y, int b, int h, std::uint32_t farbe) {
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &farbe);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(h)};
  xcb_poly_fill_rectangle(c_, fenster_, gc_, 1, &r);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

// Events beyond anzahl stay queued for the next call. Asking for more than will come costs the
// full 3 seconds, which is how a test shows that nothing else arrived.
std::vector<Fenster::Ereignis> Fenster::sammeln(std::size_t anzahl) {
  std::vector<Ereignis> liste;
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (liste.size() < anzahl && std::chrono::steady_clock::now() < bis) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (e == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const std::uint8_t typ = e->response_type & 0x7F;
    if (typ >= XCB_KEY_PRESS && typ <= XCB_BUTTON_RELEASE) {
      // Key and button events share one layout.
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
      liste.push_back({typ, k->detail, k->state, k->root_x, k->root_y, k->time});
    }
    free(e);
  }
  return liste;
}

}  // namespace vok::test
