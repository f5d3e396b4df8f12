// Encoder cost at the "mittel" level (1920 × 1080, 4 Mbit/s, 30 fps) on
// content that changes in every picture, each figure against a reference
// measured in the same run:
//   CPU per picture      against the ffmpeg command line with libx264 on
//                        the same pictures (child CPU via getrusage);
//   latency per picture  p50 and p95 against the frame interval;
//   bytes per second     the largest one-second window against the cap;
//   typing               a still screen of text where one line changes per
//                        picture and the encoder is told which: CPU and
//                        bytes per picture against the same pictures coded
//                        without that (every block searched), and against
//                        ffmpeg's picture of changing content.
// Usage: vok_bench_video [pictures] [rounds]

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "Testbild.h"
#include "sitzung/VideoKodierer.h"

extern char** environ;

namespace {

using namespace vok;

constexpr int breite = 1920, hoehe = 1080, fps = 30, bitrate = 4'000'000;

double sekunden(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu(int wer) {
  rusage r{};
  getrusage(wer, &r);
  return sekunden(r.ru_utime) + sekunden(r.ru_stime);
}

struct Lauf {
  double cpuProBild = 0;
  std::vector<double> latenzMs;
  std::size_t groessteSekunde = 0;
  bool ok = true;
};

Lauf eigenerLauf(const std::vector<std::shared_ptr<Bildpuffer>>& bilder) {
  Lauf l;
  auto k = VideoKodierer::erstellen(breite, hoehe, bitrate, fps);
  if (!k) return {0, {}, 0, false};
  std::vector<std::size_t> groessen;
  const double vorher = cpu(RUSAGE_SELF);
  for (std::size_t i = 0; i < bilder.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto inhalt = k->kodieren(*bilder[i], i == 0);
    l.latenzMs.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!inhalt) l.ok = false;
    groessen.push_back(inhalt ? inhalt->size() : 0);
  }
  l.cpuProBild = (cpu(RUSAGE_SELF) - vorher) / static_cast<double>(bilder.size());
  for (std::size_t i = 0; i + fps <= groessen.size(); ++i) {
    l.groessteSekunde = std::max(
        l.groessteSekunde, std::accumulate(groessen.begin() + static_cast<long>(i),
                                           groessen.begin() + static_cast<long>(i + fps), std::size_t{0}));
  }
  return l;
}

// The same pictures through the ffmpeg command line, fed over a pipe.
double ffmpegLauf(const std::vector<std::shared_ptr<Bildpuffer>>& bilder) {
  int rohr[2];
  if (pipe(rohr) != 0) return -1;
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&aktionen, rohr[1]);
  const std::string groesse = std::to_string(breite) + "x" + std::to_string(hoehe);
  const std::string rate = std::to_string(fps);
  std::vector<std::string> args = {
      "ffmpeg",  "-nostdin", "-hide_banner", "-loglevel", "error",       "-f",         "rawvideo", "-pix_fmt",
      "yuv420p", "-s",       groesse,        "-r",        rate,          "-i",         "pipe:0",   "-c:v",
      "libx264", "-preset",  "ultrafast",    "-tune",     "zerolatency", "-profile:v", "baseline", "-b:v",
      "4M",      "-maxrate", "6M",           "-bufsize",  "6M",          "-f",         "null",     "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double vorher = cpu(RUSAGE_CHILDREN);
  pid_t kind = 0;
  const int fehler = posix_spawnp(&kind, "ffmpeg", &aktionen, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  close(rohr[0]);
  if (fehler != 0) {
    close(rohr[1]);
    return -1;
  }
  for (const auto& b : bilder) {
    const auto* p = b->daten.data();
    std::size_t rest = b->daten.size();
    while (rest > 0) {
      const ssize_t n = write(rohr[1], p, rest);
      if (n <= 0) break;
      p += n;
      rest -= static_cast<std::size_t>(n);
    }
  }
  close(rohr[1]);
  int status = 0;
  waitpid(kind, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return (cpu(RUSAGE_CHILDREN) - vorher) / static_cast<double>(bilder.size());
}

double quantil(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v) {
  return quantil(std::move(v), 0.5);
}

double faden() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Tippen {
  double cpuProBild = 0;
  double bytesProBild = 0;
  double ruheProBild = 0;  // the last picture repeated, once nothing is left to sharpen
  bool ok = true;
};

// One macroblock row of a still text screen retyped per picture (rows 20 to
// 49 in turn), numbered and named as the capture does (`mitKarte`) or not.
// Only the encoder's calls are timed, not the drawing.
Tippen tippen(int anzahl, bool mitKarte) {
  Tippen t;
  auto k = VideoKodierer::erstellen(breite, hoehe, bitrate, fps);
  if (!k) return {0, 0, 0, false};
  auto bild = test::testbild(Bildpuffer::Format::i420, breite, hoehe, 0);
  bild->nr = mitKarte ? 1 : 0;
  double cpu = 0, bytes = 0;
  for (int i = 0; i <= anzahl; ++i) {
    if (i > 0) {
      const int y0 = 16 * (20 + i % 30);
      const auto neu = test::testbild(Bildpuffer::Format::i420, breite, 16, i);
      for (int y = 0; y < 16; ++y)
        std::copy_n(neu->ebene(0) + y * neu->zeilenLaenge[0], breite,
                    bild->ebene(0) + (y0 + y) * bild->zeilenLaenge[0]);
      if (mitKarte) {
        bild->vorgaenger = bild->nr;
        ++bild->nr;
        bild->geaendert = {Rechteck{0, y0, breite, 16}};
      }
    }
    const double vorher = faden();
    const auto inhalt = k->kodieren(*bild, i == 0);
    if (i > 0) {
      cpu += faden() - vorher;
      bytes += inhalt ? static_cast<double>(inhalt->size()) : 0;
    }
    if (!inhalt) t.ok = false;
  }
  t.cpuProBild = cpu / anzahl;
  t.bytesProBild = bytes / anzahl;
  // The floor: a picture in which nothing is coded (the last 20 of 60 repeats).
  double ruhe = 0;
  for (int i = 0; i < 60; ++i) {
    const double vorher = faden();
    if (!k->kodieren(*bild, false)) t.ok = false;
    if (i >= 40) ruhe += faden() - vorher;
  }
  t.ruheProBild = ruhe / 20;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int anzahl = argc > 1 ? std::max(std::atoi(argv[1]), fps) : 150;
  const int runden = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 5;
  signal(SIGPIPE, SIG_IGN);  // an ffmpeg that quits early must not end the measurement
  std::vector<std::shared_ptr<Bildpuffer>> bilder;
  for (int i = 0; i < anzahl; ++i)
    bilder.push_back(test::testbild(Bildpuffer::Format::i420, breite, hoehe, i));

  // Alternating rounds, medians: other load on the machine hits both sides.
  std::vector<double> eigen, fremd, verhaeltnis, latenz;
  std::size_t groessteSekunde = 0;
  for (int r = 0; r < runden; ++r) {
    const auto l = eigenerLauf(bilder);
    const double f = ffmpegLauf(bilder);
    if (!l.ok || f <= 0) {
      std::fprintf(stderr, "Messung fehlgeschlagen (Kodierer %s, ffmpeg %s)\n", l.ok ? "ok" : "Fehler",
                   f > 0 ? "ok" : "Fehler");
      return 1;
    }
    eigen.push_back(l.cpuProBild);
    fremd.push_back(f);
    verhaeltnis.push_back(l.cpuProBild / f);
    latenz.insert(latenz.end(), l.latenzMs.begin(), l.latenzMs.end());
    groessteSekunde = std::max(groessteSekunde, l.groessteSekunde);
  }
  const double intervallMs = 1000.0 / fps;
  const double kappe = bitrate / 8 * 3 / 2;
  std::printf("%d Bilder %dx%d, %d Runden, %.1f Mbit/s, %d fps\n", anzahl, breite, hoehe, runden,
              bitrate / 1e6, fps);
  std::printf("CPU je Bild: %.2f ms, ffmpeg %.2f ms, Verhaeltnis %.2f (Median der Runden, Ziel <= 0.80)\n",
              median(eigen) * 1e3, median(fremd) * 1e3, median(verhaeltnis));
  std::printf("Latenz p50 %.2f ms = %.2f x Bildabstand, p95 %.2f ms = %.2f x Bildabstand (%.1f ms)\n",
              quantil(latenz, 0.5), quantil(latenz, 0.5) / intervallMs, quantil(latenz, 0.95),
              quantil(latenz, 0.95) / intervallMs, intervallMs);
  std::printf("Groesste Sekunde: %zu Bytes = %.2f x Kappe (%.0f Bytes)\n", groessteSekunde,
              static_cast<double>(groessteSekunde) / kappe, kappe);

  std::vector<double> mit, ohne, mitBytes, ohneBytes, ruhe;
  for (int r = 0; r < runden; ++r) {
    const auto a = tippen(anzahl, true);
    const auto b = tippen(anzahl, false);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "Messung Tippen fehlgeschlagen\n");
      return 1;
    }
    mit.push_back(a.cpuProBild);
    ohne.push_back(b.cpuProBild);
    mitBytes.push_back(a.bytesProBild);
    ruhe.push_back(a.ruheProBild);
    ohneBytes.push_back(b.bytesProBild);
  }
  std::printf(
      "Tippen (eine Zeile je Bild): %.2f ms CPU und %.0f Bytes je Bild; ohne Angabe des Geaenderten %.2f ms "
      "und %.0f Bytes; Verhaeltnis %.2f, zu ffmpeg je Bild %.3f (Mediane)\n",
      median(mit) * 1e3, median(mitBytes), median(ohne) * 1e3, median(ohneBytes), median(mit) / median(ohne),
      median(mit) / median(fremd));
  std::printf(
      "Dasselbe Bild wiederholt, nichts mehr zu schaerfen: %.2f ms CPU je Bild, zu ffmpeg je Bild %.3f\n",
      median(ruhe) * 1e3, median(ruhe) / median(fremd));
  return 0;
}
