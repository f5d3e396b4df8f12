// Delay and processor cost of both sound paths, through one private
// pulseaudio, against pacat/parec with the same buffer settings as the
// reference, measured in the same run:
//   playback: a tone onset handed to Ton::abspielen (or written into pacat)
//     until it appears on the null sink's monitor, after a pause in which
//     nothing arrives, and in a steady stream of pieces (the helper's
//     microphone stays on and sends silence between the tones);
//   microphone: a tone onset entering the microphone (a null sink's monitor)
//     until Ton hands the kind-60 piece holding it to `senden`, against parec
//     reading the same monitor at the same time: as it comes, and cut into
//     pieces of the same size (the fair reference for a piece-wise path);
//   CPU per second of audio of each path (the server's own share excluded).
// Onsets are timed by a probe that records in 5 ms reads, on the source's
// own sample clock (accurate to a few milliseconds). Goal for the
// whole path: at most 1.5 x the reference plus one tap buffer.
// Usage: vok_ton_bench [onsets per measurement, default 12]
// VOK_TON_EINZELN=1 also prints every single delay.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/simple.h>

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

#include "Goertzel.h"
#include "Tonserver.h"
#include "plattform/linux/ton/PulseAusgabe.h"
#include "plattform/linux/ton/PulseTonanlage.h"
#include "sitzung/Ton.h"

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;
using vok::Tonanlage;

namespace {

constexpr int rate = Tonanlage::rate;
constexpr std::size_t stueck = Tonanlage::stueck;
const auto stueckDauer = std::chrono::microseconds(stueck * 1'000'000LL / rate);
constexpr float schwelle = 0.1f;
// Per onset: a pause, then 0.5 s of tone in pieces.
constexpr auto pause = 1200ms;
constexpr int tonStuecke = 6;

double ms(Uhr::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSekunden() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `anzahl` samples of a 1 kHz cosine from sample `n0` of the tone on: it starts at full level.
std::vector<float> tonStueck(std::size_t n0, std::size_t anzahl) {
  std::vector<float> x(anzahl);
  for (std::size_t k = 0; k < anzahl; ++k)
    x[k] = 0.5f * float(std::cos(2 * std::numbers::pi * 1000.0 * double(n0 + k) / rate));
  return x;
}

// Onsets: loud samples after at least 300 ms of quiet.
std::vector<std::size_t> einsaetze(const std::vector<float>& x) {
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

Kind starten(std::vector<std::string> argumente, bool schreibenWir) {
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
pid_t stumm(std::vector<std::string> argumente) {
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
double ernten(const Kind& k) {
  int status = 0;
  rusage r{};
  while (wait4(k.pid, &status, 0, &r) < 0 && errno == EINTR) {
  }
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void schreibeAlles(int fd, const void* daten, std::size_t n) {
  const auto* p = static_cast<const char*>(daten);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= std::size_t(w);
  }
}

std::string bytes(std::size_t n) {
  return std::to_string(n);
}

const std::string pacatPuffer =
    bytes(std::size_t(vok::pulse::PulseAusgabe::puffer.count()) * rate / 1000 * sizeof(float));
const std::string parecPuffer = bytes(stueck * sizeof(float));

// --- playback ---------------------------------------------------------------

// Per onset: a pause, then the tone piece by piece at the speed of real
// time into `geben`; the times the onsets were handed over. In a pause
// nothing arrives, or (durchgehend) pieces of silence at the same pace, as
// from a helper whose microphone stays on.
template <class Geben>
std::vector<Uhr::time_point> musterSpielen(int einsatzZahl, bool durchgehend, Geben geben) {
  std::vector<Uhr::time_point> t0;
  const int stille = int(pause / stueckDauer);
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

std::vector<double> wiedergabeVerzoegerungen(bool referenz, bool durchgehend, int einsatzZahl) {
  const auto dauer = (pause + stueckDauer * tonStuecke) * einsatzZahl + 2s;
  vok::test::Mitschnitt probe("ausgang.monitor", std::chrono::duration_cast<std::chrono::milliseconds>(dauer),
                              80);
  if (!probe.ok()) return {};
  std::vector<Uhr::time_point> t0;
  if (referenz) {
    Kind pacat =
        starten({"pacat", "--playback", "--raw", "--device=ausgang", "--format=float32le", "--rate=16000",
                 "--channels=1", "--latency=" + pacatPuffer, "--stream-name=Referenz"},
                true);
    // Connected and idle before the first piece, like ours below.
    std::this_thread::sleep_for(1s);
    t0 = musterSpielen(einsatzZahl, durchgehend, [&](const std::vector<float>& x) {
      schreibeAlles(pacat.fd, x.data(), x.size() * sizeof(float));
    });
    close(pacat.fd);
    ernten(pacat);
  } else {
    auto anlage = vok::pulseTonanlage();
    vok::Ton ton(*anlage, [](vok::Art, vok::Daten) { return true; });
    // The output is made by the first piece: one piece of silence starts
    // it, and it has played out before the pattern begins.
    ton.abspielen(vok::Daten(2 * stueck, 0));
    std::this_thread::sleep_for(1s);
    t0 = musterSpielen(einsatzZahl, durchgehend,
                       [&](const std::vector<float>& x) { ton.abspielen(vok::Ton::alsDaten(x)); });
  }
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

// --- microphone -------------------------------------------------------------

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
std::vector<double> paaren(const std::vector<Uhr::time_point>& probe, Eingang& e,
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

struct Mikrofonwerte {
  std::vector<double> wir, parec, parecStuecke;
};

Mikrofonwerte mikrofonVerzoegerungen(int einsatzZahl) {
  Mikrofonwerte w;
  Eingang wir, parecEin;
  auto anlage = vok::pulseTonanlage();
  vok::Ton ton(*anlage, [&](vok::Art a, vok::Daten d) {
    if (a == vok::Art::ton) {
      const auto p = vok::Ton::alsProben(d);
      wir.dazu(p.data(), p.size());
    }
    return true;
  });
  if (!ton.mikro(true)) {
    std::fprintf(stderr, "microphone does not start\n");
    return w;
  }
  Kind parec = starten({"parec", "--raw", "--device=eingang.monitor", "--format=float32le", "--rate=16000",
                        "--channels=1", "--latency=" + parecPuffer, "--stream-name=Referenz"},
                       false);
  std::atomic<bool> lesen{true};
  std::thread leser([&] {
    std::vector<char> puffer;
    char block[4096];
    while (lesen) {
      const ssize_t n = read(parec.fd, block, sizeof block);
      if (n <= 0) return;
      puffer.insert(puffer.end(), block, block + n);
      const std::size_t ganze = puffer.size() / sizeof(float);
      if (ganze == 0) continue;
      std::vector<float> f(ganze);
      std::memcpy(f.data(), puffer.data(), ganze * sizeof(float));
      puffer.erase(puffer.begin(), puffer.begin() + std::ptrdiff_t(ganze * sizeof(float)));
      parecEin.dazu(f.data(), f.size());
    }
  });

  // The player: pauses and tones into the sink whose monitor is the
  // microphone, in 5 ms writes that pace themselves. The onsets fall at
  // evenly spread places within the recorders' pieces.
  const auto dauer = (pause + 600ms) * einsatzZahl + 1500ms;
  vok::test::Mitschnitt probe("eingang.monitor", std::chrono::duration_cast<std::chrono::milliseconds>(dauer),
                              80);
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = std::uint32_t(-1);
  attr.tlength = 320 * sizeof(float);
  int fehler = 0;
  pa_simple* spieler = pa_simple_new(nullptr, "vok-bench", PA_STREAM_PLAYBACK, "eingang", "Spieler", &spec,
                                     nullptr, &attr, &fehler);
  if (spieler != nullptr) {
    const std::vector<float> still(80, 0.0f);
    for (int e = 0; e < einsatzZahl; ++e) {
      // A whole number of pieces plus 1/N of one: onset e falls e/N into a piece.
      const std::size_t stille =
          std::size_t(pause / stueckDauer) * stueck + stueck / std::size_t(einsatzZahl);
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
  std::this_thread::sleep_for(300ms);

  ton.mikro(false);
  lesen = false;
  kill(parec.pid, SIGINT);
  leser.join();
  close(parec.fd);
  ernten(parec);
  w.wir = paaren(tp, wir);
  w.parec = paaren(tp, parecEin);
  w.parecStuecke = paaren(tp, parecEin, stueck);
  return w;
}

// --- CPU --------------------------------------------------------------------

constexpr auto cpuDauer = 5s;

// CPU seconds for cpuDauer of a continuous tone through the playback path.
double cpuWiedergabe(bool referenz) {
  const int stuecke = int(cpuDauer / stueckDauer);
  std::vector<std::vector<float>> ton;
  for (int i = 0; i < stuecke; ++i) ton.push_back(tonStueck(std::size_t(i) * stueck, stueck));
  if (referenz) {
    Kind pacat = starten({"pacat", "--playback", "--raw", "--device=ausgang", "--format=float32le",
                          "--rate=16000", "--channels=1", "--latency=" + pacatPuffer},
                         true);
    const auto anfang = Uhr::now();
    for (int i = 0; i < stuecke; ++i) {
      std::this_thread::sleep_until(anfang + stueckDauer * i);
      schreibeAlles(pacat.fd, ton[std::size_t(i)].data(), ton[std::size_t(i)].size() * sizeof(float));
    }
    close(pacat.fd);
    return ernten(pacat);
  }
  std::vector<vok::Daten> daten;
  for (const auto& x : ton) daten.push_back(vok::Ton::alsDaten(x));
  const double vorher = cpuSekunden();
  {
    auto anlage = vok::pulseTonanlage();
    vok::Ton t(*anlage, [](vok::Art, vok::Daten) { return true; });
    const auto anfang = Uhr::now();
    for (int i = 0; i < stuecke; ++i) {
      std::this_thread::sleep_until(anfang + stueckDauer * i);
      t.abspielen(daten[std::size_t(i)]);
    }
    std::this_thread::sleep_for(100ms);
  }
  return cpuSekunden() - vorher;
}

// CPU seconds for cpuDauer of recording.
double cpuMikrofon(bool referenz) {
  if (referenz) {
    Kind parec = starten({"parec", "--raw", "--device=eingang.monitor", "--format=float32le", "--rate=16000",
                          "--channels=1", "--latency=" + parecPuffer},
                         false);
    const auto bis = Uhr::now() + cpuDauer;
    char block[8192];
    while (Uhr::now() < bis)
      if (read(parec.fd, block, sizeof block) <= 0) break;
    kill(parec.pid, SIGINT);
    close(parec.fd);
    return ernten(parec);
  }
  const double vorher = cpuSekunden();
  {
    auto anlage = vok::pulseTonanlage();
    vok::Ton t(*anlage, [](vok::Art, vok::Daten) { return true; });
    if (!t.mikro(true)) return NAN;
    std::this_thread::sleep_for(cpuDauer);
  }
  return cpuSekunden() - vorher;
}

void einzeln(const std::vector<double>& v) {
  if (std::getenv("VOK_TON_EINZELN") == nullptr) return;
  std::printf("   ");
  for (double x : v) std::printf(" %.1f", x);
  std::printf(" ms\n");
}

// Median delays, ratio and difference, and the goal: at most 1.5 x the
// plain reference plus one tap buffer.
void zeile(const char* was, const std::vector<double>& wir, const std::vector<double>& ref,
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

}  // namespace

int main(int argc, char** argv) {
  const int einsatzZahl = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
  vok::test::Tonserver::Einrichtung e;
  e.zusatz = {"load-module module-null-sink sink_name=eingang"};
  e.standardQuelle = "eingang.monitor";
  vok::test::Tonserver server(e);
  if (!server.ok()) {
    std::fprintf(stderr, "pulseaudio does not start\n");
    return 1;
  }
  std::printf(
      "private pulseaudio, 16 kHz mono float; playback buffer %lld ms (pacat --latency=%s bytes), "
      "microphone piece %zu samples = %.1f ms (parec --latency=%s bytes)\n",
      static_cast<long long>(vok::pulse::PulseAusgabe::puffer.count()), pacatPuffer.c_str(), stueck,
      ms(stueckDauer), parecPuffer.c_str());

  // A null sink starts with two-second blocks and renders that far ahead,
  // which would leave a second of backlog in whatever stream connects first.
  // A recorder with small fragments on each monitor (its own process, so our
  // CPU figures stay ours) keeps both sinks at small blocks, as a sound card would be.
  const pid_t takt[] = {stumm({"parec", "--raw", "--device=ausgang.monitor", "--format=float32le",
                               "--rate=16000", "--channels=1", "--latency=320"}),
                        stumm({"parec", "--raw", "--device=eingang.monitor", "--format=float32le",
                               "--rate=16000", "--channels=1", "--latency=320"})};
  std::this_thread::sleep_for(2500ms);

  const auto wirAus = wiedergabeVerzoegerungen(false, false, einsatzZahl);
  const auto refAus = wiedergabeVerzoegerungen(true, false, einsatzZahl);
  zeile("playback after a pause      ", wirAus, refAus, "pacat");
  const auto wirDurch = wiedergabeVerzoegerungen(false, true, einsatzZahl);
  const auto refDurch = wiedergabeVerzoegerungen(true, true, einsatzZahl);
  zeile("playback of a steady stream ", wirDurch, refDurch, "pacat");

  const auto m = mikrofonVerzoegerungen(einsatzZahl);
  zeile("microphone                  ", m.wir, m.parec, "parec");
  std::printf(
      "microphone against parec cut into pieces of the same size: ours %.1f ms, that %.1f ms, ratio %.2f\n",
      median(m.wir), median(m.parecStuecke), median(m.wir) / median(m.parecStuecke));
  einzeln(m.parecStuecke);

  // The process's CPU time is ours alone: nothing else of ours runs now.
  const double sekunden = std::chrono::duration<double>(cpuDauer).count();
  const double wa = cpuWiedergabe(false) / sekunden * 1000, ra = cpuWiedergabe(true) / sekunden * 1000;
  std::printf("playback   CPU per second of audio: ours %.2f ms, pacat %.2f ms, ratio %.2f\n", wa, ra,
              wa / ra);
  const double we = cpuMikrofon(false) / sekunden * 1000, re = cpuMikrofon(true) / sekunden * 1000;
  std::printf("microphone CPU per second of audio: ours %.2f ms, parec %.2f ms, ratio %.2f\n", we, re,
              we / re);

  for (pid_t t : takt) {
    kill(t, SIGINT);
    ernten(Kind{t, -1});
  }
  return 0;
}
