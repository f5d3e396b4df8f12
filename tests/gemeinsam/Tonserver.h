#pragma once
// A private PulseAudio server for one test, started as the test's own
// process: a null sink "ausgang" (default sink; its monitor "ausgang.monitor"
// hears what is played) and a sine source "mikro" (default source). It
// listens on a socket in its own folder, and this process is pointed at it
// (PULSE_SERVER, PULSE_COOKIE, PULSE_CLIENTCONFIG), so nothing reaches or
// leaves the machine's own sound setup. The server dies with the object and
// also when the test process dies (parent-death signal).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vok::test {

class Tonserver {
 public:
  struct Einrichtung {
    int sinus = 1000;  // frequency of the microphone "mikro" in Hz
    // Extra script lines, loaded before the socket opens.
    std::vector<std::string> zusatz;
    std::string standardQuelle = "mikro";
  };

  Tonserver() : Tonserver(Einrichtung{}) {}
  explicit Tonserver(Einrichtung e);
  ~Tonserver();
  Tonserver(const Tonserver&) = delete;
  Tonserver& operator=(const Tonserver&) = delete;

  // Started and accepting clients.
  bool ok() const { return bereit_; }
  // "unix:" + socket path, as PULSE_SERVER takes it.
  const std::string& adresse() const { return adresse_; }
  // Brings a new server up on the same socket after beenden().
  bool neuStarten();
  // SIGKILL and reap; idempotent.
  void beenden();
  // Freezes or thaws the server (a server that accepts but never answers).
  void einfrieren();
  void auftauen();
  pid_t pid() const { return pid_; }

 private:
  bool starten();

  Einrichtung einrichtung_;
  std::filesystem::path ordner_;
  std::string adresse_;
  pid_t pid_ = -1;
  bool bereit_ = false;
};

// Points this process at a sound server that does not exist.
void keinTonserver();

// Records a source of the server at 16 kHz mono float in small reads on its
// own thread, noting when each read returned (for delay measurements).
class Mitschnitt {
 public:
  // Starts recording at once; the stream is running when the constructor returns.
  Mitschnitt(const char* quelle, std::chrono::milliseconds dauer, int lesen = 160);
  ~Mitschnitt();
  Mitschnitt(const Mitschnitt&) = delete;
  Mitschnitt& operator=(const Mitschnitt&) = delete;

  bool ok() const { return ok_; }
  // Ends the recording now (before `dauer` is over); idempotent.
  void anhalten();
  // Waits for the end of the recording.
  const std::vector<float>& proben();
  // When each read returned: (time, samples read up to then).
  const std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>>& marken();
  // The time at which sample `i` reached the recorder, on the source's own
  // clock (the earliest that any read allows), free of single reads' jitter.
  std::chrono::steady_clock::time_point zeitVon(std::size_t i);

 private:
  void* simple_ = nullptr;
  std::atomic<bool> ok_{false};
  std::atomic<bool> halt_{false};
  std::vector<float> proben_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> marken_;
  std::thread faden_;
};

}  // namespace vok::test
