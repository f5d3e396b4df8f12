/*
 * Starts a child Xvfb, learns its display number through a pipe, and runs programs against it. The
 * two short constructors delegate to the one taking a screen string, which spawns the server and
 * blocks until the number arrives or the attempt fails. Failure is not thrown: nummer_ stays -1,
 * so callers check ok() before they use the object. pid_ is positive only while a child is owned,
 * and beenden() ends and reaps it.
 */
#include "Xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace vok::test {

namespace {
// Waits for the child and returns its exit status, or -1 if it ended by a signal. The call is
// repeated when a signal interrupts the wait.
int warten(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

Xvfb::Xvfb(std::optional<int> nummer) : Xvfb(std::string("640x480x24"), nummer) {}

// Xvfb(800, 600) becomes the screen "800x600x24" on a number the server picks.
Xvfb::Xvfb(int breite, int hoehe) : Xvfb(std::to_string(breite) + "x" + std::to_string(hoehe) + "x24") {}

Xvfb::Xvfb(const std::string& schirm, std::optional<int> nummer, const std::vector<std::string>& zusatz) {
  int rohr[2];
  // Plain pipe() leaves both ends inheritable, which the server needs to write to the descriptor
  // named in its arguments.
  if (pipe(rohr) != 0) return;
  const std::string fd = std::to_string(rohr[1]);
  // argv keeps only pointers, so fd and anzeige must live until the spawn.
  const std::string anzeige = nummer ? ":" + std::to_string(*nummer) : std::string();
  std::vector<const char*> argv{"Xvfb"};
  if (nummer) argv.push_back(anzeige.c_str());
  for (const char* a :
       {"-displayfd", fd.c_str(), "-screen", "0", schirm.c_str(), "-nolisten", "tcp", "-noreset"})
    argv.push_back(a);
  for (const auto& z : zusatz) argv.push_back(z.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", 0, 0);
  const int r = posix_spawnp(&pid_, "Xvfb", &aktionen, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  // With the parent's write end closed, a server that dies early gives end of file here at once.
  close(rohr[1]);
  if (r != 0) {
    pid_ = -1;
    close(rohr[0]);
    return;
  }
  // Xvfb writes its display number once it accepts clients, possibly in
  // several writes: read to the end of the line.
  std::string zahl;
  // The ten seconds apply to each byte, not to the whole number.
  pollfd p{rohr[0], POLLIN, 0};
  char zeichen = 0;
  while (poll(&p, 1, 10000) > 0 && read(rohr[0], &zeichen, 1) == 1 && zeichen != '\n') zahl += zeichen;
  close(rohr[0]);
  if (zahl.empty()) {
    beenden();
    return;
  }
  nummer_ = std::stoi(zahl);
  name_ = ":" + zahl;
}

Xvfb::~Xvfb() {
  beenden();
}

void Xvfb::beenden() {
  // Makes repeated calls harmless, and keeps kill() from getting -1, which would signal every
  // process it may reach.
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
    // The inherited DISPLAY is dropped so that only the entry for this server remains.
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) umgebung.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once umgebung is complete, because growing it may move the strings.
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

}  // namespace vok::test
