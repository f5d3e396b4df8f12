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

#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Messung.h"
#include "Tonserver.h"
#include "plattform/linux/ton/PulseAusgabe.h"
#include "plattform/linux/ton/PulseTonanlage.h"
#include "sitzung/Ton.h"

namespace {

using namespace tonmessung;

std::vector<double> wiedergabeVerzoegerungen(bool referenz, bool durchgehend, int einsatzZahl) {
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
  return ankuenfte(t0, probe);
}

// --- microphone -------------------------------------------------------------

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
  std::thread leser = rohrLesen(parec.fd, parecEin, lesen);
  const auto tp = insMikrofon(einsatzZahl);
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
