/*
 * Starts a private sway process in a temporary folder and runs wl-copy and wl-paste against its
 * socket. The constructor prepares the folder, forks the compositor and polls until a socket
 * appears; otherwise it leaves a reason in fehler_. Both clipboard calls go through one helper
 * that forks a program, feeds its input, collects its output and enforces a deadline. They need
 * the runtime folder and socket name found during startup. The destructor kills the compositor
 * before it removes the folder.
 */
#include "Sway.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vok::test {

namespace {

using Uhr = std::chrono::steady_clock;
constexpr uid_t niemand = 65534;

// Runs a program with the compositor's environment; stdin from `eingabe`,
// stdout collected unless `ausgabe` is null. The exit status, -1 after
// `frist` (the program is then killed).
int ausfuehren(const std::vector<std::string>& befehl, const std::filesystem::path& laufzeit,
               const std::string& socket, const std::string& eingabe, std::string* ausgabe,
               std::chrono::milliseconds frist) {
  // Close-on-exec drops the original pipe ends at exec, while the dup2 copies stay open. Otherwise
  // the child would hold its own write end of stdin and never see end of file.
  int ein[2], aus[2];
  if (::pipe2(ein, O_CLOEXEC) != 0) return -1;
  if (::pipe2(aus, O_CLOEXEC) != 0) {
    ::close(ein[0]);
    ::close(ein[1]);
    return -1;
  }
  // These pointers borrow from the strings in `befehl`, which must stay unchanged until the fork.
  std::vector<char*> argumente;
  for (const auto& b : befehl) argumente.push_back(const_cast<char*>(b.c_str()));
  argumente.push_back(nullptr);
  // Made before the fork: the child of a process with threads must not allocate.
  const std::vector<std::string> umgebung = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + laufzeit.native(),
                                             "WAYLAND_DISPLAY=" + socket};
  std::vector<char*> umgebungZeiger;
  for (const auto& u : umgebung) umgebungZeiger.push_back(const_cast<char*>(u.c_str()));
  umgebungZeiger.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ein[0], STDIN_FILENO);
    const int leer = ::open("/dev/null", O_WRONLY);
    // wl-copy's serving child keeps what it inherits: only wl-paste gets the pipe.
    ::dup2(ausgabe != nullptr ? aus[1] : leer, STDOUT_FILENO);
    ::dup2(leer, STDERR_FILENO);
    ::execvpe(argumente[0], argumente.data(), umgebungZeiger.data());
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  if (pid < 0) {
    ::close(ein[1]);
    ::close(aus[0]);
    return -1;
  }
  // A pipe may accept only part of the text, so `weg` tracks how much is written. Empty input
  // skips the loop, and the close below gives the child end of file at once.
  std::size_t weg = 0;
  while (weg < eingabe.size()) {
    const auto n = ::write(ein[1], eingabe.data() + weg, eingabe.size() - weg);
    if (n <= 0) break;
    weg += static_cast<std::size_t>(n);
  }
  ::close(ein[1]);
  // Reading and waiting share this deadline: with a 5 s limit, 4 s of reading leave 1 s for the
  // exit.
  const auto bis = Uhr::now() + frist;
  if (ausgabe != nullptr) {
    char puffer[65536];
    for (;;) {
      // Rounded up, so a remaining 0.4 ms becomes a 1 ms poll instead of counting as expired.
      const auto rest = std::chrono::ceil<std::chrono::milliseconds>(bis - Uhr::now()).count();
      pollfd p{aus[0], POLLIN, 0};
      if (rest <= 0 || ::poll(&p, 1, static_cast<int>(rest)) <= 0) break;
      const auto n = ::read(aus[0], puffer, sizeof puffer);
      if (n <= 0) break;
      ausgabe->append(puffer, static_cast<std::size_t>(n));
    }
  }
  ::close(aus[0]);
  int status = 0;
  // The status is checked before the clock, so a child that has already ended still reports its
  // result when reading used up the time. Death by a signal counts as -1.
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Uhr::now() >= bis) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Sway::Sway() {
  char muster[] = "/tmp/vok-sway-XXXXXX";
  // mkdtemp replaces the X characters in place, hence the writable array. On failure ordner_ stays
  // empty and the destructor removes nothing.
  if (::mkdtemp(muster) == nullptr) {
    fehler_ = "kein temporärer Ordner";
    return;
  }
  ordner_ = muster;
  laufzeit_ = ordner_ / "laufzeit";
  std::filesystem::create_directory(laufzeit_);
  std::filesystem::permissions(laufzeit_, std::filesystem::perms::owner_all);
  const bool root = ::geteuid() == 0;
  if (root && (::chown(ordner_.c_str(), niemand, niemand) != 0 ||
               ::chown(laufzeit_.c_str(), niemand, niemand) != 0)) {
    fehler_ = "Laufzeitordner nicht an nobody übergeben";
    return;
  }
  // No X server for X clients, nothing else: the compositor and its seat.
  std::ofstream(ordner_ / "config") << "xwayland disable\n";
  const auto protokoll = ordner_ / "sway.log";

  // Made before the fork: the child of a process with threads must not allocate.
  const std::string konfig = (ordner_ / "config").native();
  const std::vector<std::string> umgebung = {
      "PATH=/usr/bin:/bin",    "HOME=" + ordner_.native(),  "XDG_RUNTIME_DIR=" + laufzeit_.native(),
      "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
  std::vector<char*> umgebungZeiger;
  for (const auto& u : umgebung) umgebungZeiger.push_back(const_cast<char*>(u.c_str()));
  umgebungZeiger.push_back(nullptr);
  char* argumente[] = {const_cast<char*>("sway"), const_cast<char*>("-c"), const_cast<char*>(konfig.c_str()),
                       nullptr};
  pid_ = ::fork();
  if (pid_ == 0) {
    const int log = ::open(protokoll.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    // Groups go first, because after setuid the process may no longer change them. If any step
    // fails, the child exits rather than run sway as root.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(niemand) != 0 || ::setuid(niemand) != 0))
      ::_exit(126);
    ::execvpe("sway", argumente, umgebungZeiger.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    fehler_ = "fork";
    return;
  }
  const auto bis = Uhr::now() + std::chrono::seconds(15);
  while (Uhr::now() < bis) {
    for (const auto& e : std::filesystem::directory_iterator(laufzeit_)) {
      const auto name = e.path().filename().native();
      // The socket check skips regular files with the same prefix, such as the lock file
      // "wayland-1.lock".
      if (name.rfind("wayland-", 0) == 0 && e.is_socket()) socket_ = name;
    }
    if (!socket_.empty()) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so toeten() must not signal this pid again.
      pid_ = -1;
      std::ifstream l(protokoll);
      std::string zeile, letzte;
      while (std::getline(l, zeile)) letzte = zeile;
      fehler_ = "sway startet nicht: " + letzte;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ stays set here, so the destructor still ends the running process.
  fehler_ = "sway bietet nach 15 s keinen Socket an";
}

Sway::~Sway() {
  toeten();
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code f;
  if (!ordner_.empty()) std::filesystem::remove_all(ordner_, f);
}

void Sway::toeten() {
  // kill() with 0 or -1 would address whole groups of processes. The guard also makes a second
  // call harmless.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Sway::kopieren(const std::string& text, const std::vector<std::string>& optionen) const {
  std::vector<std::string> befehl = {"wl-copy"};
  befehl.insert(befehl.end(), optionen.begin(), optionen.end());
  return ausfuehren(befehl, laufzeit_, socket_, text, nullptr, std::chrono::seconds(10)) == 0;
}

std::optional<std::string> Sway::einfuegen(const std::vector<std::string>& optionen,
                                           std::chrono::milliseconds frist) const {
  std::vector<std::string> befehl = {"wl-paste"};
  befehl.insert(befehl.end(), optionen.begin(), optionen.end());
  std::string aus;
  // A failure discards partial output, while a successful run that printed nothing returns an
  // empty string, not nullopt.
  if (ausfuehren(befehl, laufzeit_, socket_, "", &aus, frist) != 0) return std::nullopt;
  return aus;
}

}  // namespace vok::test
