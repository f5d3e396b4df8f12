/*
 * Runs the host as a child process with its standard input and output on pipes, so that tests can
 * type commands and wait for output. A reader thread cuts the output into lines and appends them
 * to a list under a mutex; warteAufZeile searches that list and sleeps on a condition variable
 * until more arrives. Taking anzahl() before an action and passing it on as the start limits a
 * search to later lines. The free functions supply ports, an environment, file contents and
 * process figures.
 */
#include "Prozess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

Gastgeber::Gastgeber(const std::string& programm, std::map<std::string, std::string> umgebung) {
  int ein[2], aus[2];
  // The originals close at exec, while the copies made by dup2 do not inherit the flag, so the
  // host keeps just its standard streams.
  if (::pipe2(ein, O_CLOEXEC) != 0 || ::pipe2(aus, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(ein[0], STDIN_FILENO);
    ::dup2(aus[1], STDOUT_FILENO);
    for (const auto& [k, v] : umgebung) ::setenv(k.c_str(), v.c_str(), 1);
    ::execl(programm.c_str(), programm.c_str(), "--headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  ein_ = ein[1];
  aus_ = aus[0];
  // The reader stops at end of file, which can arrive because our copy of the write end was closed
  // above.
  leser_ = std::thread([this] { lesen(); });
  // Blocks until the host has printed its ID and password, up to 20 seconds each. "VOK-ID 123 456
  // 789" gives the id 123456789; on timeout the field stays empty for the test to check.
  auto m = warteAufZeile("^VOK-ID (\\d{3}) (\\d{3}) (\\d{3})$", std::chrono::seconds(20));
  if (!m.empty()) id = m[1] + m[2] + m[3];
  auto p = warteAufZeile("^Passwort (\\S+)$", std::chrono::seconds(20));
  if (!p.empty()) passwort = p[1];
}

// The order matters: the host's end closes the pipe, which lets the reader finish, and aus_ may be
// closed once no thread reads from it.
Gastgeber::~Gastgeber() {
  beenden();
  if (leser_.joinable()) leser_.join();
  if (ein_ >= 0) ::close(ein_);
  if (aus_ >= 0) ::close(aus_);
}

// Can be called again: pid_ is reset after the wait, and later calls return the stored code. Death
// by a signal gives 128 plus its number, so 143 for SIGTERM.
int Gastgeber::beenden() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  return code_;
}

void Gastgeber::lesen() {
  // Lives across reads, so a line split over two chunks is put together again. A last piece
  // without a newline is not stored.
  std::string zeile;
  char puffer[4096];
  for (;;) {
    const ssize_t n = ::read(aus_, puffer, sizeof puffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (puffer[i] != '\n') {
        zeile += puffer[i];
        continue;
      }
      {
        std::lock_guard lock(sperre_);
        zeilen_.push_back(zeile);
      }
      signal_.notify_all();
      zeile.clear();
    }
  }
}

std::size_t Gastgeber::anzahl() {
  std::lock_guard lock(sperre_);
  return zeilen_.size();
}

std::vector<std::string> Gastgeber::warteAufZeile(const std::string& muster, std::chrono::milliseconds zeit,
                                                  std::size_t ab) {
  const std::regex re(muster);
  std::unique_lock lock(sperre_);
  const auto ende = std::chrono::steady_clock::now() + zeit;
  // Advances over lines already checked, so a wakeup examines just the new ones.
  std::size_t gesehen = ab;
  for (;;) {
    for (; gesehen < zeilen_.size(); ++gesehen) {
      std::smatch m;
      if (std::regex_search(zeilen_[gesehen], m, re)) return std::vector<std::string>(m.begin(), m.end());
    }
    // A timeout ends the search only if nothing is left unchecked; lines that came in at the last
    // moment get one more pass.
    if (signal_.wait_until(lock, ende) == std::cv_status::timeout && gesehen == zeilen_.size()) return {};
  }
}

void Gastgeber::eingeben(const std::string& zeile) {
  const std::string z = zeile + "\n";
  [[maybe_unused]] auto n = ::write(ein_, z.data(), z.size());
}

std::vector<std::string> Gastgeber::zeilen() {
  std::lock_guard lock(sperre_);
  return zeilen_;
}

std::map<std::string, std::string> gastgeberUmgebung(const Xvfb& x, const std::string& ordner,
                                                     std::uint16_t tcp) {
  return {
      {"DISPLAY", std::string(x.name())},
      {"XDG_CONFIG_HOME", ordner + "/cfg"},
      {"XDG_DATA_HOME", ordner + "/data"},
      {"LANG", "de_DE.UTF-8"},
      {"LANGUAGE", ""},
      {"LC_ALL", ""},
      {"VOK_HEIMNETZ_PORT", std::to_string(tcp)},
      {"VOK_SUCHE_PORT", std::to_string(freierPort(SOCK_DGRAM))},
  };
}

// Port 0 lets the kernel choose a free one, and getsockname then tells which.
std::uint16_t freierPort(int typ) {
  const int s = ::socket(AF_INET, typ, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // On all addresses, as the host binds it: a port free on 127.0.0.1 alone may
  // still be held on another loopback address (a benchmark's attacker's
  // connections in TIME_WAIT), and the host could not bind it.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  ::close(s);
  return ntohs(a.sin_port);
}

std::string dateiLesen(const std::string& pfad) {
  // A file that cannot be opened yields an empty string.
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Prozessstand prozessstand(pid_t pid) {
  Prozessstand s;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    // Skips the 6 characters of the label; atol passes over the blanks and stops at the unit, so
    // "VmRSS: 5120 kB" gives 5120. Without a status file both values stay 0.
    if (zeile.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(zeile.c_str() + 6);
    if (zeile.rfind("Threads:", 0) == 0) s.faeden = std::atoi(zeile.c_str() + 8);
  }
  return s;
}
