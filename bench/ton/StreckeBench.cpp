// Mouth-to-ear delay through the whole path, vok-helfer <-> host <-> one
// private pulseaudio, with the host (headless, on a private Xvfb) and
// vok-helfer as processes, against pacat and parec through the same server
// in the same run:
//   helper -> host: the bench writes the tone pattern in real time into a
//     pipe that vok-helfer reads as its --ton-senden file (16-bit pieces of
//     one tap buffer); from the write of an onset's piece until the onset
//     appears on the speakers' monitor. Reference: the same pattern written
//     into pacat at the same pace. After a pause, and in a steady stream.
//   host -> helper: the microphone is switched on at the host's terminal
//     ("/mikro an"); from a tone onset entering the microphone (a null
//     sink's monitor, timed by a probe on the source's own clock) until
//     vok-helfer has written it to the pipe that is its --ton-aufnehmen
//     file. Reference: parec reading the same microphone at the same time,
//     as it comes and cut into pieces of one tap buffer.
//   CPU per second of audio: both directions at once against the same
//     session without sound, for the host and vok-helfer; reference pacat
//     and parec doing the same.
// Goal: the added delay at most 1.5 x the reference plus one tap buffer.
// Usage: vok_ton_strecke_bench [onsets per measurement, default 12]
// VOK_TON_EINZELN=1 also prints every single delay.

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Kindprozess.h"
#include "Messung.h"
#include "Prozess.h"
#include "Prozesszeit.h"

#ifndef VOK_REMOTE
#error "VOK_REMOTE and VOK_HELFER name the programs"
#endif

namespace {

using vok::bench::prozessCpu;

using namespace tonmessung;

// A WAV header of a stream of unknown length, 16 kHz mono 16 bit.
std::vector<std::uint8_t> wavKopf() {
  std::vector<std::uint8_t> k{'R', 'I', 'F',  'F',  0xff, 0xff, 0xff, 0xff, 'W',  'A',  'V',
                              'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                              1,   0,   0x80, 0x3e, 0,    0,    0,    0x7d, 0,    0,    2,
                              0,   16,  0,    'd',  'a',  't',  'a',  0xff, 0xff, 0xff, 0xff};
  return k;
}

std::vector<std::uint8_t> alsSechzehnBit(const std::vector<float>& x) {
  std::vector<std::uint8_t> d(x.size() * 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
    std::memcpy(d.data() + 2 * i, &s, 2);
  }
  return d;
}

struct Strecke {
  std::unique_ptr<Gastgeber> host;
  std::unique_ptr<vok::test::Kindprozess> helfer;
  int mund = -1;  // we write, vok-helfer reads (--ton-senden)
  int ohr = -1;   // vok-helfer writes, we read (--ton-aufnehmen)
};

// Steady tone into the sink "eingang" (the host's microphone) for `dauer`.
void tonInsMikrofon(std::chrono::milliseconds dauer) {
  pa_sample_spec tonart{PA_SAMPLE_FLOAT32NE, rate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = std::uint32_t(-1);
  attr.tlength = 320 * sizeof(float);
  int fehler = 0;
  pa_simple* spieler = pa_simple_new(nullptr, "vok-bench", PA_STREAM_PLAYBACK, "eingang", "Spieler", &tonart,
                                     nullptr, &attr, &fehler);
  if (spieler == nullptr) return;
  const std::size_t gesamt = std::size_t(dauer.count()) * rate / 1000;
  for (std::size_t n = 0; n < gesamt; n += 80) {
    const auto x = tonStueck(n, 80);
    pa_simple_write(spieler, x.data(), x.size() * sizeof(float), &fehler);
  }
  pa_simple_drain(spieler, &fehler);
  pa_simple_free(spieler);
}

// Steady tone in pieces at the pace of real time into `geben`.
template <class Geben>
void tonInStuecken(std::chrono::milliseconds dauer, Geben geben) {
  const int stuecke = int(dauer / stueckDauer);
  const auto anfang = Uhr::now();
  for (int i = 0; i < stuecke; ++i) {
    std::this_thread::sleep_until(anfang + stueckDauer * i);
    geben(tonStueck(std::size_t(i) * stueck, stueck));
  }
}

std::vector<double> helferZumHost(Strecke& s, bool referenz, bool durchgehend, int einsatzZahl) {
  const auto dauer = (stillePause + stueckDauer * tonStuecke) * einsatzZahl + 2s;
  vok::test::Mitschnitt probe("ausgang.monitor", std::chrono::duration_cast<std::chrono::milliseconds>(dauer),
                              80);
  if (!probe.ok()) return {};
  std::vector<Uhr::time_point> t0;
  if (referenz) {
    Kind pacat =
        starten({"pacat", "--playback", "--raw", "--device=ausgang", "--format=float32le", "--rate=16000",
                 "--channels=1", "--latency=" + pacatPuffer, "--stream-name=Referenz"},
                true);
    std::this_thread::sleep_for(1s);
    t0 = musterSpielen(einsatzZahl, durchgehend, [&](const std::vector<float>& x) {
      schreibeAlles(pacat.fd, x.data(), x.size() * sizeof(float));
    });
    close(pacat.fd);
    ernten(pacat);
  } else {
    // A piece of silence first: the host's output is made by the first
    // piece, and it has played out before the pattern begins.
    const auto still = alsSechzehnBit(std::vector<float>(stueck, 0.0f));
    schreibeAlles(s.mund, still.data(), still.size());
    std::this_thread::sleep_for(1s);
    t0 = musterSpielen(einsatzZahl, durchgehend, [&](const std::vector<float>& x) {
      const auto d = alsSechzehnBit(x);
      schreibeAlles(s.mund, d.data(), d.size());
    });
  }
  return ankuenfte(t0, probe);
}

struct Mikrofonwerte {
  std::vector<double> wir, parec, parecStuecke;
};

Mikrofonwerte hostZumHelfer(Strecke& s, Eingang& ohr, int einsatzZahl) {
  Mikrofonwerte w;
  const auto ab = s.host->anzahl();
  s.host->eingeben("/mikro an");
  if (s.host->warteAufZeile("^Mikrofon an$", 10s, ab).empty()) {
    std::fprintf(stderr, "the host's microphone does not start\n");
    return w;
  }
  Eingang parecEin;
  Kind parec = starten({"parec", "--raw", "--device=eingang.monitor", "--format=float32le", "--rate=16000",
                        "--channels=1", "--latency=" + parecPuffer, "--stream-name=Referenz"},
                       false);
  std::atomic<bool> lesen{true};
  std::thread leser = rohrLesen(parec.fd, parecEin, lesen);
  const auto tp = insMikrofon(einsatzZahl);
  std::this_thread::sleep_for(300ms);
  s.host->eingeben("/mikro aus");
  s.host->warteAufZeile("^Mikrofon aus$", 10s, ab);
  lesen = false;
  kill(parec.pid, SIGINT);
  leser.join();
  close(parec.fd);
  ernten(parec);
  w.wir = paaren(tp, ohr);
  w.parec = paaren(tp, parecEin);
  w.parecStuecke = paaren(tp, parecEin, stueck);
  return w;
}

constexpr auto cpuDauer = 10s;

struct CpuWerte {
  double host = NAN, helfer = NAN;
};

// CPU seconds of host and vok-helfer during cpuDauer, with sound both ways or without.
CpuWerte streckeCpu(Strecke& s, bool mitTon) {
  if (mitTon) {
    const auto ab = s.host->anzahl();
    s.host->eingeben("/mikro an");
    if (s.host->warteAufZeile("^Mikrofon an$", 10s, ab).empty()) return {};
  }
  const double h0 = prozessCpu(s.host->pid()), k0 = prozessCpu(s.helfer->pid());
  if (mitTon) {
    std::thread mikrofon([] { tonInsMikrofon(cpuDauer); });
    tonInStuecken(cpuDauer, [&](const std::vector<float>& x) {
      const auto d = alsSechzehnBit(x);
      schreibeAlles(s.mund, d.data(), d.size());
    });
    mikrofon.join();
  } else {
    std::this_thread::sleep_for(cpuDauer);
  }
  CpuWerte w{prozessCpu(s.host->pid()) - h0, prozessCpu(s.helfer->pid()) - k0};
  if (mitTon) {
    const auto ab = s.host->anzahl();
    s.host->eingeben("/mikro aus");
    s.host->warteAufZeile("^Mikrofon aus$", 10s, ab);
  }
  return w;
}

// CPU seconds of pacat and parec doing the same during cpuDauer.
double referenzCpu() {
  Kind parec = starten({"parec", "--raw", "--device=eingang.monitor", "--format=float32le", "--rate=16000",
                        "--channels=1", "--latency=" + parecPuffer},
                       false);
  Kind pacat = starten({"pacat", "--playback", "--raw", "--device=ausgang", "--format=float32le",
                        "--rate=16000", "--channels=1", "--latency=" + pacatPuffer},
                       true);
  std::atomic<bool> lesen{true};
  Eingang verworfen;
  std::thread leser = rohrLesen(parec.fd, verworfen, lesen);
  std::thread mikrofon([] { tonInsMikrofon(cpuDauer); });
  tonInStuecken(cpuDauer, [&](const std::vector<float>& x) {
    schreibeAlles(pacat.fd, x.data(), x.size() * sizeof(float));
  });
  mikrofon.join();
  close(pacat.fd);
  const double a = ernten(pacat);
  lesen = false;
  kill(parec.pid, SIGINT);
  leser.join();
  close(parec.fd);
  return a + ernten(parec);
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
  // Small blocks on both sinks, as a sound card would have (see vok_ton_bench).
  const pid_t takt[] = {stumm({"parec", "--raw", "--device=ausgang.monitor", "--format=float32le",
                               "--rate=16000", "--channels=1", "--latency=320"}),
                        stumm({"parec", "--raw", "--device=eingang.monitor", "--format=float32le",
                               "--rate=16000", "--channels=1", "--latency=320"})};
  Xvfb x(std::string("640x480x24"));
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb does not start\n");
    return 1;
  }
  char muster[] = "/tmp/vok-ton-strecke-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const std::string mundPfad = ordner + "/mund.wav", ohrPfad = ordner + "/ohr.wav";
  if (::mkfifo(mundPfad.c_str(), 0600) != 0 || ::mkfifo(ohrPfad.c_str(), 0600) != 0) return 1;

  Strecke s;
  // Neither open waits for the other side; the header is there when vok-helfer reads it.
  s.mund = ::open(mundPfad.c_str(), O_RDWR | O_CLOEXEC);
  s.ohr = ::open(ohrPfad.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (s.mund < 0 || s.ohr < 0) return 1;
  const auto kopf = wavKopf();
  schreibeAlles(s.mund, kopf.data(), kopf.size());

  const auto tcp = freierPort(SOCK_STREAM);
  s.host = std::make_unique<Gastgeber>(VOK_REMOTE, gastgeberUmgebung(x, ordner, tcp));
  if (s.host->passwort.empty()) {
    std::fprintf(stderr, "the host does not start\n");
    return 1;
  }
  s.helfer = std::make_unique<vok::test::Kindprozess>(std::vector<std::string>{
      VOK_HELFER, "--passwort", s.host->passwort, "127.0.0.1:" + std::to_string(tcp), "--sitzung", "3600",
      "--fps", "2", "--ton-senden", mundPfad, "--ton-aufnehmen", ohrPfad});
  if (s.host->warteAufZeile("^Anfrage: ", 20s).empty()) return 1;
  s.host->eingeben("j");
  if (s.host->warteAufZeile("^Verbunden: ", 10s).empty()) return 1;
  // vok-helfer has opened its end: from now on the end of the pipe is its end.
  ::fcntl(s.ohr, F_SETFL, ::fcntl(s.ohr, F_GETFL) & ~O_NONBLOCK);
  Eingang ohr;
  std::atomic<bool> ohrLesen{true};
  std::thread ohrLeser = rohrLesen(s.ohr, ohr, ohrLesen, true, kopf.size());
  std::this_thread::sleep_for(1s);

  std::printf(
      "whole path vok-helfer <-> host (processes, loopback TCP, encrypted) <-> private pulseaudio, 16 kHz "
      "mono; "
      "pieces of %zu samples = %.1f ms; references pacat --latency=%s and parec --latency=%s bytes\n",
      stueck, ms(stueckDauer), pacatPuffer.c_str(), parecPuffer.c_str());
  const auto wirAus = helferZumHost(s, false, false, einsatzZahl);
  const auto refAus = helferZumHost(s, true, false, einsatzZahl);
  zeile("helper -> host after a pause    ", wirAus, refAus, "pacat");
  const auto wirDurch = helferZumHost(s, false, true, einsatzZahl);
  const auto refDurch = helferZumHost(s, true, true, einsatzZahl);
  zeile("helper -> host in a steady stream", wirDurch, refDurch, "pacat");
  const auto m = hostZumHelfer(s, ohr, einsatzZahl);
  zeile("host -> helper (microphone)     ", m.wir, m.parec, "parec");
  std::printf(
      "host -> helper against parec cut into pieces of the same size: ours %.1f ms, that %.1f ms, ratio "
      "%.2f\n",
      median(m.wir), median(m.parecStuecke), median(m.wir) / median(m.parecStuecke));
  einzeln(m.parecStuecke);

  const double sekunden = std::chrono::duration<double>(cpuDauer).count();
  const auto still = streckeCpu(s, false);
  const auto laut = streckeCpu(s, true);
  const double ref = referenzCpu();
  const double host = (laut.host - still.host) / sekunden * 1000;
  const double helfer = (laut.helfer - still.helfer) / sekunden * 1000;
  std::printf(
      "CPU per second of audio, both directions at once (added to the same session without sound): host %.2f "
      "ms, "
      "vok-helfer %.2f ms, together %.2f ms; pacat + parec %.2f ms; ratio %.2f (host alone %.2f)\n",
      host, helfer, host + helfer, ref / sekunden * 1000, (host + helfer) / (ref / sekunden * 1000),
      host / (ref / sekunden * 1000));

  s.helfer->beenden();
  ohrLesen = false;
  ohrLeser.join();
  ::close(s.ohr);
  ::close(s.mund);
  s.host->beenden();
  for (pid_t t : takt) {
    kill(t, SIGINT);
    ernten(Kind{t, -1});
  }
  std::filesystem::remove_all(ordner);
  return 0;
}
