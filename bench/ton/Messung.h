#pragma once
// What both sound benchmarks share: the tone pattern, onset detection, the
// reference programs pacat and parec as children, recorders that note when
// their samples arrived, and the result lines with the goal (at most 1.5 x
// the reference plus one tap buffer).

#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "Tonserver.h"
#include "plattform/Tonanlage.h"
#include "plattform/linux/ton/PulseAusgabe.h"

namespace tonmessung {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;
using vok::Tonanlage;

constexpr int rate = Tonanlage::rate;
constexpr std::size_t stueck = Tonanlage::stueck;
inline const auto stueckDauer = std::chrono::microseconds(stueck * 1'000'000LL / rate);
constexpr float schwelle = 0.1f;
// Per onset: a pause, then 0.5 s of tone in pieces.
constexpr auto stillePause = 1200ms;
constexpr int tonStuecke = 6;

inline double ms(Uhr::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double cpuSekunden() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `anzahl` samples of a 1 kHz cosine from sample `n0` of the tone on: it starts at full level.
inline std::vector<float> tonStueck(std::size_t n0, std::size_t anzahl) {
  std::vector<float> x(anzahl);
  for (std::size_t k = 0; k < anzahl; ++k)
    x[k] = 0.5f * float(std::cos(2 * std::numbers::pi * 1000.0 * double(n0 + k) / rate));
  return x;
}

// Onsets: loud samples after at least 300 ms of quiet.
inline std::vector<std::size_t> einsaetze(const std::vector<float>& x) {
  std::vector<std::size_t> e;
  std::size_t still = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > schwelle) {
      if (still >= std::size_t(rate) * 3 / 10) e.push_back(i);
      still = 0;
    } else {
      ++still;
    }
  }
  return e;
}

// A child process (pacat or parec) with one end of a pipe; killed with us.
struct Kind {
  pid_t pid = -1;
  int fd = -1;  // its stdin (playback) or stdout (recording)
};

inline Kind starten(std::vector<std::string> argumente, bool schreibenWir) {
  int rohr[2];
  if (pipe2(rohr, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t eltern = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != eltern) _exit(127);
    dup2(schreibenWir ? rohr[0] : rohr[1], schreibenWir ? 0 : 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(schreibenWir ? rohr[0] : rohr[1]);
  return {pid, schreibenWir ? rohr[1] : rohr[0]};
}

// A recorder whose output goes nowhere (it keeps a sink's blocks small).
inline pid_t stumm(std::vector<std::string> argumente) {
  std::vector<char*> argv;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t eltern = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != eltern) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// CPU seconds the child used; waits for it.
inline double ernten(const Kind& k) {
  int status = 0;
  rusage r{};
  while (wait4(k.pid, &status, 0, &r) < 0 && errno == EINTR) {
  }
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

inline void schreibeAlles(int fd, const void* daten, std::size_t n) {
  const auto* p = static_cast<const char*>(daten);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= std::size_t(w);
  }
}

inline std::string bytes(std::size_t n) {
  return std::to_string(n);
}

inline const std::string pacatPuffer =
    bytes(std::size_t(vok::pulse::PulseAusgabe::puffer.count()) * rate / 1000 * sizeof(float));
inline const std::string parecPuffer = bytes(stueck * sizeof(float));

// Per onset: a pause, then the tone piece by piece at the speed of real
// time into `geben`; the times the onsets were handed over. In a pause
// nothing arrives, or (durchgehend) pieces of silence at the same pace, as
// from a helper whose microphone stays on.
template <class Geben>
std::vector<Uhr::time_point> musterSpielen(int einsatzZahl, bool durchgehend, Geben geben) {
  std::vector<Uhr::time_point> t0;
  const int stille = int(stillePause / stueckDauer);
  const auto anfang = Uhr::now();
  int i = 0;
  auto naechstes = [&](const std::vector<float>& x) {
    std::this_thread::sleep_until(anfang + stueckDauer * i++);
    geben(x);
  };
  const std::vector<float> leise(stueck, 0.0f);
  for (int e = 0; e < einsatzZahl; ++e) {
    for (int k = 0; k < stille; ++k) {
      if (durchgehend) {
        naechstes(leise);
      } else {
        ++i;
      }
    }
    for (int k = 0; k < tonStuecke; ++k) {
      std::this_thread::sleep_until(anfang + stueckDauer * i);
      if (k == 0) t0.push_back(Uhr::now());
      naechstes(tonStueck(std::size_t(k) * stueck, stueck));
    }
  }
  std::this_thread::sleep_until(anfang + stueckDauer * i);
  return t0;
}

// What one recorder got: the samples and when each batch arrived.
struct Eingang {
  std::mutex sperre;
  std::vector<float> proben;
  std::vector<std::pair<Uhr::time_point, std::size_t>> marken;  // (arrival, samples up to then)
  void dazu(const float* p, std::size_t n) {
    const auto jetzt = Uhr::now();
    std::lock_guard lock(sperre);
    proben.insert(proben.end(), p, p + n);
    marken.emplace_back(jetzt, proben.size());
  }
  // When sample `i` arrived; cut into pieces of `stueck`: when its piece was complete.
  Uhr::time_point zeitVon(std::size_t i, std::size_t stueckGroesse = 1) {
    const std::size_t bis = (i / stueckGroesse + 1) * stueckGroesse;
    for (const auto& [t, n] : marken)
      if (n >= bis) return t;
    return {};
  }
};

// Delay from each probe onset to the recorder's first onset after it.
inline std::vector<double> paaren(const std::vector<Uhr::time_point>& probe, Eingang& e,
                                  std::size_t stueckGroesse = 1) {
  std::vector<double> d;
  const auto ein = einsaetze(e.proben);
  for (const auto& tp : probe) {
    for (auto i : ein) {
      const auto t = e.zeitVon(i, stueckGroesse);
      if (t + 20ms >= tp && t - tp < 1s) {
        d.push_back(ms(t - tp));
        break;
      }
    }
  }
  return d;
}

// Reads a child's raw output (float32, or 16-bit samples after a header of
// `kopf` bytes) into `e` until the pipe ends or `lesen` goes false.
inline std::thread rohrLesen(int fd, Eingang& e, std::atomic<bool>& lesen, bool sechzehnBit = false,
                             std::size_t kopf = 0) {
  return std::thread([fd, &e, &lesen, sechzehnBit, kopf] {
    const std::size_t breite = sechzehnBit ? 2 : sizeof(float);
    std::vector<char> puffer;
    std::size_t ueberspringen = kopf;
    char block[4096];
    while (lesen) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) return;
      std::size_t von = std::min<std::size_t>(ueberspringen, std::size_t(n));
      ueberspringen -= von;
      puffer.insert(puffer.end(), block + von, block + n);
      const std::size_t ganze = puffer.size() / breite;
      if (ganze == 0) continue;
      std::vector<float> f(ganze);
      for (std::size_t i = 0; i < ganze; ++i) {
        if (sechzehnBit) {
          std::int16_t s = 0;
          std::memcpy(&s, puffer.data() + 2 * i, 2);
          f[i] = float(s) / 32768.0f;
        } else {
          std::memcpy(&f[i], puffer.data() + sizeof(float) * i, sizeof(float));
        }
      }
      puffer.erase(puffer.begin(), puffer.begin() + std::ptrdiff_t(ganze * breite));
      e.dazu(f.data(), f.size());
    }
  });
}

// Plays pauses and tones into the sink "eingang", whose monitor is the
// microphone, in 5 ms writes that pace themselves, and returns when each
// onset entered the microphone (timed by a probe on the source's own
// clock). The onsets fall at evenly spread places within a piece.
inline std::vector<Uhr::time_point> insMikrofon(int einsatzZahl) {
  const auto dauer = (stillePause + 600ms) * einsatzZahl + 1500ms;
  vok::test::Mitschnitt probe("eingang.monitor", std::chrono::duration_cast<std::chrono::milliseconds>(dauer),
                              80);
  pa_sample_spec tonart{PA_SAMPLE_FLOAT32NE, rate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = std::uint32_t(-1);
  attr.tlength = 320 * sizeof(float);
  int fehler = 0;
  pa_simple* spieler = pa_simple_new(nullptr, "vok-bench", PA_STREAM_PLAYBACK, "eingang", "Spieler", &tonart,
                                     nullptr, &attr, &fehler);
  if (spieler != nullptr) {
    const std::vector<float> still(80, 0.0f);
    for (int e = 0; e < einsatzZahl; ++e) {
      // A whole number of pieces plus 1/N of one: onset e falls e/N into a piece.
      const std::size_t stille =
          std::size_t(stillePause / stueckDauer) * stueck + stueck / std::size_t(einsatzZahl);
      for (std::size_t n = 0; n < stille; n += 80)
        pa_simple_write(spieler, still.data(), still.size() * sizeof(float), &fehler);
      for (std::size_t n = 0; n < std::size_t(tonStuecke) * stueck; n += 80) {
        const auto x = tonStueck(n, 80);
        pa_simple_write(spieler, x.data(), x.size() * sizeof(float), &fehler);
      }
    }
    pa_simple_drain(spieler, &fehler);
    pa_simple_free(spieler);
  }
  const auto& px = probe.proben();
  std::vector<Uhr::time_point> tp;
  for (auto i : einsaetze(px)) tp.push_back(probe.zeitVon(i));
  return tp;
}

// The delay from each onset handed over (t0) to its onset on the probe.
inline std::vector<double> ankuenfte(const std::vector<Uhr::time_point>& t0, vok::test::Mitschnitt& probe) {
  const auto& x = probe.proben();
  std::vector<double> d;
  for (auto i : einsaetze(x)) {
    const auto t = probe.zeitVon(i);
    // The latest onset handed over before the sound appeared.
    const Uhr::time_point* beste = nullptr;
    for (const auto& s0 : t0)
      if (t + 20ms >= s0 && t - s0 < 1s) beste = &s0;
    if (beste != nullptr) d.push_back(ms(t - *beste));
  }
  return d;
}

inline void einzeln(const std::vector<double>& v) {
  if (std::getenv("VOK_TON_EINZELN") == nullptr) return;
  std::printf("   ");
  for (double x : v) std::printf(" %.1f", x);
  std::printf(" ms\n");
}

// Median delays, ratio and difference, and the goal: at most 1.5 x the
// plain reference plus one tap buffer.
inline void zeile(const char* was, const std::vector<double>& wir, const std::vector<double>& ref,
                  const char* refName) {
  const double w = median(wir), r = median(ref);
  const double ziel = 1.5 * r + ms(stueckDauer);
  char verhaeltnis[64];
  // Below a few milliseconds both are within the probe's accuracy.
  if (r >= 5) {
    std::snprintf(verhaeltnis, sizeof verhaeltnis, "ratio %.2f", w / r);
  } else {
    std::snprintf(verhaeltnis, sizeof verhaeltnis, "ratio -, %s below 5 ms", refName);
  }
  std::printf(
      "%s delay, median of %zu/%zu onsets: ours %.1f ms, %s %.1f ms (%s, difference %+.1f ms); "
      "goal <= 1.5 x %s + one tap buffer = %.1f ms: %s\n",
      was, wir.size(), ref.size(), w, refName, r, verhaeltnis, w - r, refName, ziel,
      w <= ziel ? "met" : "NOT met");
  einzeln(wir);
  einzeln(ref);
}

}  // namespace tonmessung
