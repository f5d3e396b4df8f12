#pragma once
// Real processes for end-to-end tests: the host (on an Xvfb from
// Xvfb.h), ended in the destructor.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Xvfb.h"

using vok::test::Xvfb;

class Gastgeber {
 public:
  // Starts `programm --headless` with the environment given on top of ours.
  Gastgeber(const std::string& programm, std::map<std::string, std::string> umgebung);
  ~Gastgeber();

  // Waits for an output line matching the pattern; the match and its groups,
  // empty on timeout.
  // Only lines from number `ab` on count (see anzahl()).
  std::vector<std::string> warteAufZeile(const std::string& muster, std::chrono::milliseconds zeit,
                                         std::size_t ab = 0);
  std::size_t anzahl();
  void eingeben(const std::string& zeile);
  std::vector<std::string> zeilen();
  // SIGTERM; the exit code.
  int beenden();
  pid_t pid() const { return pid_; }

  std::string id, passwort;

 private:
  void lesen();

  pid_t pid_ = -1;
  int ein_ = -1, aus_ = -1;
  std::mutex sperre_;
  std::condition_variable signal_;
  std::vector<std::string> zeilen_;
  std::thread leser_;
  int code_ = -1;
};

// A free TCP or UDP port on loopback (bound and released).
std::uint16_t freierPort(int typ);

// The environment of a host under test: the display, settings and data in
// folders below `ordner`, German messages, home-network port `tcp` and a
// free discovery port. Callers add or replace entries.
std::map<std::string, std::string> gastgeberUmgebung(const Xvfb& x, const std::string& ordner,
                                                     std::uint16_t tcp);
std::string dateiLesen(const std::string& pfad);

// Resident memory and thread count of a process, from /proc.
struct Prozessstand {
  long rssKb = 0;
  int faeden = 0;
};
Prozessstand prozessstand(pid_t pid);
