#pragma once
// A program of ours as a child process for end-to-end tests and benchmarks:
// its standard output read line by line on a thread, its standard input
// writable; ended with SIGTERM in the destructor.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vok::test {

class Kindprozess {
 public:
  // `befehl[0]` is the program's path; `umgebung` comes on top of ours.
  Kindprozess(const std::vector<std::string>& befehl,
              const std::map<std::string, std::string>& umgebung = {});
  ~Kindprozess();
  Kindprozess(const Kindprozess&) = delete;
  Kindprozess& operator=(const Kindprozess&) = delete;

  bool laeuft() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The first output line from number `ab` on that matches the pattern, with
  // its groups; empty on timeout.
  std::vector<std::string> warteAufZeile(const std::string& muster, std::chrono::milliseconds zeit,
                                         std::size_t ab = 0);
  std::size_t anzahl();
  std::vector<std::string> zeilen();
  void eingeben(const std::string& zeile);
  // Waits for the end; the exit code (128 + signal), -1 when still running after `zeit`.
  int warten(std::chrono::milliseconds zeit);
  // SIGTERM (or SIGKILL), then the exit code.
  int beenden(bool hart = false);

 private:
  void lesen();

  pid_t pid_ = -1;
  int ein_ = -1, aus_ = -1;
  int code_ = -1;
  std::mutex sperre_;
  std::condition_variable signal_;
  std::vector<std::string> zeilen_;
  std::thread leser_;
};

}  // namespace vok::test
