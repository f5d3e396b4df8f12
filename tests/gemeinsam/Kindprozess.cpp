/*
 * Runs a program with its standard input and output connected to pipes. A reader thread splits the
 * output into lines and appends them under sperre_, while warteAufZeile() searches that growing
 * list and sleeps on signal_ between arrivals. warten() and beenden() reap the child, keep its
 * exit code in code_ and set pid_ to -1, so a later call neither signals nor reaps that process
 * number again.
 */
#include "Kindprozess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

namespace vok::test {

Kindprozess::Kindprozess(const std::vector<std::string>& befehl,
                         const std::map<std::string, std::string>& umgebung) {
  int ein[2], aus[2];
  // O_CLOEXEC keeps the original descriptors out of the new program, while the dup2 copies on 0
  // and 1 survive exec. Otherwise the child would hold the write end of its own input and never
  // see it end.
  if (befehl.empty() || ::pipe2(ein, O_CLOEXEC) != 0) return;
  if (::pipe2(aus, O_CLOEXEC) != 0) {
    ::close(ein[0]);
    ::close(ein[1]);
    return;
  }
  std::vector<char*> argumente;
  for (const auto& b : befehl) argumente.push_back(const_cast<char*>(b.c_str()));
  argumente.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(ein[0], STDIN_FILENO);
    ::dup2(aus[1], STDOUT_FILENO);
    for (const auto& [k, v] : umgebung) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(argumente[0], argumente.data());
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  ein_ = ein[1];
  aus_ = aus[0];
  // Both pipe ends are already stored here, so the destructor closes them even when the fork
  // failed.
  if (pid_ < 0) return;
  leser_ = std::thread([this] { lesen(); });
}

Kindprozess::~Kindprozess() {
  beenden();
  if (ein_ >= 0) ::close(ein_);
  // The reader stops at end of file, which needs the write end closed, so the child is ended first
  // and aus_ is closed only after the join.
  if (leser_.joinable()) leser_.join();
  if (aus_ >= 0) ::close(aus_);
}

void Kindprozess::lesen() {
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
        zeilen_.push_back(std::move(zeile));
      }
      signal_.notify_all();
      zeile.clear();
    }
  }
}

std::vector<std::string> Kindprozess::warteAufZeile(const std::string& muster, std::chrono::milliseconds zeit,
                                                    std::size_t ab) {
  const std::regex re(muster);
  const auto ende = std::chrono::steady_clock::now() + zeit;
  std::unique_lock lock(sperre_);
  std::size_t gesehen = ab;
  for (;;) {
    for (; gesehen < zeilen_.size(); ++gesehen) {
      std::smatch m;
      if (std::regex_search(zeilen_[gesehen], m, re)) return std::vector<std::string>(m.begin(), m.end());
    }
    // A timeout counts only when no unseen line is left; one that arrived right at the deadline is
    // still checked.
    if (signal_.wait_until(lock, ende) == std::cv_status::timeout && gesehen == zeilen_.size()) return {};
  }
}

std::size_t Kindprozess::anzahl() {
  std::lock_guard lock(sperre_);
  return zeilen_.size();
}

std::vector<std::string> Kindprozess::zeilen() {
  std::lock_guard lock(sperre_);
  return zeilen_;
}

void Kindprozess::eingeben(const std::string& zeile) {
  const std::string z = zeile + "\n";
  [[maybe_unused]] auto n = ::write(ein_, z.data(), z.size());
}

int Kindprozess::warten(std::chrono::milliseconds zeit) {
  if (pid_ <= 0) return code_;
  const auto ende = std::chrono::steady_clock::now() + zeit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by SIGTERM (15) gives 143, one that exits with 3 gives 3.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return code_;
    }
    if (std::chrono::steady_clock::now() >= ende) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Kindprozess::beenden(bool hart) {
  if (pid_ > 0) {
    ::kill(pid_, hart ? SIGKILL : SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  return code_;
}

}  // namespace vok::test
