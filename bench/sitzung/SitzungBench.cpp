// A whole session on a 1920x1080 Xvfb (or another size), host as a real process, measured
// against references from the same run:
//   motion to photon at 30 fps on a still screen and while the top of the
//   screen changes: p50/p95 against the frame interval, and where the time
//   goes (the host's stage marks, see Aufschluesselung.h);
//   host CPU per sent JPEG frame on changing content against
//   ffmpeg x11grab + mjpeg -q:v 5 on the same screen;
//   host CPU per second on a static screen against ffmpeg grabbing it.
//   H.264 "mittel" (4 Mbit/s) at 30 fps on changing content: host CPU per
//   encoded frame against ffmpeg x11grab + libx264 ultrafast/zerolatency/
//   baseline at the same rate, and the bytes of every one-second window
//   against the 1.5 x cap.
//   Three workloads on a screen of text, H.264 and JPEG: typing (one line
//   changes 10 times a second), scrolling (the whole text moves 30 times a
//   second) and a 640x360 video area: host CPU per second against ffmpeg
//   x11grab with the same codec on the same screen, and the cost of one
//   picture against one picture of the scrolling screen.
// Usage: vok_sitzung_bench [seconds per measurement, default 8] [WxH, default 1920x1080]
// VOK_BENCH_HOST names another host program to measure (an older build),
// so two builds can be compared in runs taken side by side.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "Aufschluesselung.h"
#include "Bildschirmlast.h"
#include "Dekoder.h"
#include "Prozess.h"
#include "Prozesszeit.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"

extern char** environ;

using namespace vok;

namespace {

using vok::bench::perzentil;
using vok::bench::prozessCpu;

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;
// The screen's size; 1920x1080 unless the second argument says otherwise.
int kBreite = 1920, kHoehe = 1080;

// Glyph-like strokes of one text line (20 pixels high) at `y`, its content
// chosen by `nr`.
void zeile(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int y, int nr) {
  std::vector<xcb_rectangle_t> striche;
  for (int x = 8, i = 0; x + 10 < kBreite; x += 10, ++i) {
    const unsigned z = static_cast<unsigned>(i * 2654435761u + static_cast<unsigned>(nr) * 40503u);
    if ((z >> 7) % 7 == 0) continue;  // a space
    for (int s = 0; s < 3; ++s) {
      const unsigned m = z >> (s * 5);
      striche.push_back({static_cast<std::int16_t>(x + static_cast<int>(m % 6)),
                         static_cast<std::int16_t>(y + 4 + static_cast<int>((m >> 3) % 10)),
                         static_cast<std::uint16_t>(1 + (m >> 2) % 3),
                         static_cast<std::uint16_t>(2 + m % 5)});
    }
  }
  xcb_poly_fill_rectangle(c, w, gc, static_cast<std::uint32_t>(striche.size()), striche.data());
}

// The realistic workloads, each on a screen full of text.
enum class Arbeit {
  tippen,  // one line retyped 10 times a second
  rollen,  // the whole text scrolls by one line 30 times a second
  film,    // a 640x360 video area plays at 30 pictures a second
};

// Child: draws the workload until `halt`.
void arbeiten(const std::string& display, Arbeit arbeit, std::atomic<bool>& halt) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) return;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t ueber[] = {1};
  const xcb_window_t w = xcb_generate_id(c);
  const auto b16 = static_cast<std::uint16_t>(kBreite), h16 = static_cast<std::uint16_t>(kHoehe);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, b16, h16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_OVERRIDE_REDIRECT, ueber);
  xcb_map_window(c, w);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  const std::uint32_t hell = 0xD0D0D0, dunkel = 0x101010;
  const auto fuellen = [&](int x, int y, int b, int h, std::uint32_t farbe) {
    const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                            static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(h)};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &farbe);
    xcb_poly_fill_rectangle(c, w, gc, 1, &r);
  };
  fuellen(0, 0, kBreite, kHoehe, dunkel);
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &hell);
  for (int y = 0; y + 20 <= kHoehe; y += 20) zeile(c, w, gc, y, y);
  xcb_flush(c);
  const int unten = (kHoehe / 20 - 1) * 20;
  for (int n = 0; !halt; ++n) {
    if (arbeit == Arbeit::tippen) {
      fuellen(0, 700, kBreite, 20, dunkel);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &hell);
      zeile(c, w, gc, 700, 100000 + n);
    } else if (arbeit == Arbeit::rollen) {
      // As a terminal does: move the text up, write the new bottom line.
      xcb_copy_area(c, w, w, gc, 0, 20, 0, 0, b16, static_cast<std::uint16_t>(unten));
      fuellen(0, unten, kBreite, 20, dunkel);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &hell);
      zeile(c, w, gc, unten, 200000 + n);
    } else {
      // Blocks of changing colour with fine moving detail, like film.
      for (int by = 0; by < 9; ++by)
        for (int bx = 0; bx < 16; ++bx)
          fuellen(640 + bx * 40, 360 + by * 40, 40, 40,
                  static_cast<std::uint32_t>(((bx * 29 + n * 7) & 0xFF) << 16 |
                                             ((by * 31 + n * 5) & 0xFF) << 8 | ((bx * by + n * 3) & 0xFF)));
      for (int i = 0; i < 24; ++i)
        fuellen(640 + (n * 13 + i * 97) % 620, 360 + (n * 7 + i * 53) % 350, 20, 10, hell);
    }
    xcb_flush(c);
    std::this_thread::sleep_for(arbeit == Arbeit::tippen ? 100ms : 33ms);
  }
  xcb_disconnect(c);
}

// CPU per frame and per second of ffmpeg grabbing the screen for `sekunden`.
struct Fremd {
  double cpuProBild = 0, cpuProSekunde = 0;
};
Fremd ffmpeg(const std::string& display, int sekunden, bool h264 = false) {
  const std::string bilder = std::to_string(30 * sekunden);
  const std::string eingabe = display + ".0+0,0";
  const std::string groesse = std::to_string(kBreite) + "x" + std::to_string(kHoehe);
  // Frames are numbered so the null muxer never drops equal timestamps.
  std::vector<const char*> argumente = {"ffmpeg",
                                        "-loglevel",
                                        "error",
                                        "-f",
                                        "x11grab",
                                        "-framerate",
                                        "30",
                                        "-video_size",
                                        groesse.c_str(),
                                        "-i",
                                        eingabe.c_str(),
                                        "-vf",
                                        "setpts=N/30/TB",
                                        "-frames:v",
                                        bilder.c_str()};
  const std::vector<const char*> mjpeg = {"-c:v", "mjpeg", "-q:v", "5"};
  const std::vector<const char*> x264 = {
      "-c:v",       "libx264",  "-preset", "ultrafast", "-tune",    "zerolatency", "-pix_fmt", "yuv420p",
      "-profile:v", "baseline", "-b:v",    "4M",        "-maxrate", "6M",          "-bufsize", "6M"};
  for (const char* w : h264 ? x264 : mjpeg) argumente.push_back(w);
  for (const char* w : {"-f", "null", "-"}) argumente.push_back(w);
  argumente.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argumente.data()), environ) != 0)
    return {};
  const auto start = Uhr::now();
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  const double dauer = std::chrono::duration<double>(Uhr::now() - start).count();
  const double cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                     static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  return {cpu / (30.0 * sekunden), cpu / dauer};
}

}  // namespace

int main(int argc, char** argv) {
  const int sekunden = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &kBreite, &kHoehe) != 2) {
    std::fprintf(stderr, "Groesse wie 3840x2160 erwartet\n");
    return 1;
  }
  Xvfb x(std::to_string(kBreite) + "x" + std::to_string(kHoehe) + "x24");
  if (std::string(x.name()).empty()) {
    std::fprintf(stderr, "Xvfb startet nicht\n");
    return 1;
  }
  char muster[] = "/tmp/vok-bench-XXXXXX";
  const std::string ordner = ::mkdtemp(muster);
  const auto tcp = freierPort(SOCK_STREAM);
  const char* anderer = std::getenv("VOK_BENCH_HOST");
  auto umgebung = gastgeberUmgebung(x, ordner, tcp);
  const std::string markenDatei = ordner + "/zeitmarken";
  umgebung["VOK_ZEITMARKEN"] = markenDatei;
  Gastgeber host(anderer != nullptr && *anderer != '\0' ? anderer : VOK_REMOTE, umgebung);
  auto s = HelferSitzung::verbinden("127.0.0.1", tcp);
  if (!s) return 1;
  std::thread ja([&] {
    if (!host.warteAufZeile("^Anfrage: ", 20s).empty()) host.eingeben("j");
  });
  HelferZugang z;
  z.passwort = host.passwort;
  auto a = s->anmelden(z);
  ja.join();
  if (a.stand != HelferStand::angenommen) {
    std::fprintf(stderr, "nicht angenommen: %s\n", a.grund.c_str());
    return 1;
  }
  const pid_t hostPid = host.pid();
  HelferKlient k(s->verbindung());
  k.einstellungen({{"fps", 30}, {"qualitaet", "mittel"}});
  std::atomic<bool> pingHalt{false};
  std::thread pinger([&] {
    while (!pingHalt) {
      k.ping();
      std::this_thread::sleep_for(2s);
    }
  });

  // 1. Motion to photon on the static black screen.
  std::this_thread::sleep_for(1s);
  std::vector<vok::bench::Bewegung> bewegungen;
  const std::vector<double> latenzen = vok::bench::zeigerLatenzen(
      k, kBreite, kHoehe, {400, 300}, {1500, 800}, 40, vok::bench::Zeiger::hell, {}, &bewegungen);
  const double dekodieren = k.letztesBild() ? vok::bench::dekodierMs(k.letztesBild()->inhalt) : 0;

  // 1b. The same while the top of the screen changes at 60 Hz: a move now
  // meets a capture that is busy or waiting for its next frame slot.
  std::vector<vok::bench::Bewegung> bewegungenUnruhig;
  std::vector<double> latenzenUnruhig;
  {
    std::atomic<bool> halt{false};
    std::thread oben([&] { vok::bench::streifenMalen(std::string(x.name()), kBreite, kHoehe, halt, 200); });
    std::this_thread::sleep_for(1s);
    latenzenUnruhig = vok::bench::zeigerLatenzen(k, kBreite, kHoehe, {400, 300}, {1500, 800}, 40,
                                                 vok::bench::Zeiger::hell, {}, &bewegungenUnruhig);
    halt = true;
    oben.join();
  }

  // 1c. H.264: the helper decodes every picture in order and looks for the
  // pointer in the luma plane, on the still screen and while the top changes.
  struct VideoLatenz {
    std::vector<double> ms;
    std::vector<vok::bench::Bewegung> bewegungen;
  };
  VideoLatenz videoStill, videoUnruhig;
  std::vector<double> videoDekodieren;
  {
    std::mutex sperre;
    std::condition_variable signal;
    vok::test::Dekoder dekoder;
    int zielX = -1, zielY = -1;
    std::optional<HelferKlient::Uhr::time_point> gesehen;
    k.beiBild([&](const HelferKlient::Bild& b) {
      if (b.art != Art::video) return;
      int status = 0;
      const auto t0 = std::chrono::steady_clock::now();
      auto bild = dekoder.dekodieren(b.inhalt, status);
      if (!bild) return;
      std::lock_guard lock(sperre);
      videoDekodieren.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (zielX < 0 || gesehen) return;
      // The X server's arrow: bright pixels just below and right of its hot spot.
      const int px = zielX * bild->width / kBreite, py = zielY * bild->height / kHoehe;
      int hell = 0;
      for (int yy = std::max(0, py - 4); yy < std::min(bild->height, py + 12); ++yy)
        for (int xx = std::max(0, px - 4); xx < std::min(bild->width, px + 12); ++xx)
          if (bild->data[0][yy * bild->linesize[0] + xx] > 110) ++hell;
      if (hell >= 4) {
        gesehen = b.zeit;
        signal.notify_all();
      }
    });
    const auto messen = [&](VideoLatenz& v) {
      for (int i = 0; i < 40; ++i) {
        const vok::bench::Punkt p = i % 2 == 0 ? vok::bench::Punkt{400, 300} : vok::bench::Punkt{1500, 800};
        const auto t0 = HelferKlient::Uhr::now();
        {
          std::lock_guard lock(sperre);
          zielX = p.x, zielY = p.y;
          gesehen.reset();
        }
        vok::bench::zeigerSenden(k, p, kBreite, kHoehe);
        std::unique_lock lock(sperre);
        if (signal.wait_for(lock, 2s, [&] { return gesehen.has_value(); })) {
          v.ms.push_back(std::chrono::duration<double, std::milli>(*gesehen - t0).count());
          v.bewegungen.push_back({t0, *gesehen});
        }
        zielX = -1;
        lock.unlock();
        std::this_thread::sleep_for(vok::bench::pauseNachBewegung(i));
      }
    };
    k.einstellungen({{"h264", true}});
    std::this_thread::sleep_for(2s);
    messen(videoStill);
    std::atomic<bool> halt{false};
    std::thread oben([&] { vok::bench::streifenMalen(std::string(x.name()), kBreite, kHoehe, halt, 200); });
    std::this_thread::sleep_for(1s);
    messen(videoUnruhig);
    halt = true;
    oben.join();
    k.beiBild({});
    k.einstellungen({{"h264", false}});
    std::this_thread::sleep_for(1s);
  }

  // 2. Static screen: host CPU per second.
  std::this_thread::sleep_for(1s);
  double c0 = prozessCpu(hostPid);
  auto t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(sekunden));
  const double statischProSekunde =
      (prozessCpu(hostPid) - c0) / std::chrono::duration<double>(Uhr::now() - t0).count();
  const auto fremdStatisch = ffmpeg(std::string(x.name()), sekunden);

  // 3. Changing content: host CPU per sent frame.
  std::atomic<bool> malHalt{false};
  std::thread maler([&] { vok::bench::streifenMalen(std::string(x.name()), kBreite, kHoehe, malHalt); });
  std::this_thread::sleep_for(1s);
  const int b0 = k.zahlen().bilder;
  c0 = prozessCpu(hostPid);
  t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(sekunden));
  const double bewegtCpu = prozessCpu(hostPid) - c0;
  const int bewegtBilder = k.zahlen().bilder - b0;
  const double bewegtDauer = std::chrono::duration<double>(Uhr::now() - t0).count();
  const auto fremdBewegt = ffmpeg(std::string(x.name()), sekunden);

  // 4. The same content as H.264: CPU per encoded frame, bytes per second.
  std::mutex groessenSperre;
  std::vector<std::pair<Uhr::time_point, std::size_t>> groessen;
  k.beiBild([&](const HelferKlient::Bild& b) {
    if (b.art != Art::video) return;
    std::lock_guard lock(groessenSperre);
    groessen.emplace_back(b.zeit, b.inhalt.size());
  });
  k.einstellungen({{"h264", true}});
  std::this_thread::sleep_for(2s);
  const int v0 = k.zahlen().h264;
  c0 = prozessCpu(hostPid);
  t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(sekunden));
  const double videoCpu = prozessCpu(hostPid) - c0;
  const int videoBilder = k.zahlen().h264 - v0;
  const double videoDauer = std::chrono::duration<double>(Uhr::now() - t0).count();
  std::size_t groessterSekundenWert = 0;
  {
    std::lock_guard lock(groessenSperre);
    for (std::size_t i = 0; i < groessen.size(); ++i) {
      std::size_t summe = 0;
      for (std::size_t j = i; j < groessen.size() && groessen[j].first - groessen[i].first < 1s; ++j)
        summe += groessen[j].second;
      groessterSekundenWert = std::max(groessterSekundenWert, summe);
    }
  }
  const auto fremdVideo = ffmpeg(std::string(x.name()), sekunden, true);
  malHalt = true;
  maler.join();

  // 5. The workloads, H.264 and then JPEG: host CPU per second and per picture.
  struct Last {
    double cpuProSekunde = 0, cpuProBild = 0, bilderProSekunde = 0;
    Fremd fremd;
  };
  const auto lastMessen = [&](bool h264) {
    Last t;
    const auto zahl = [&] { return h264 ? k.zahlen().h264 : k.zahlen().bilder; };
    k.einstellungen({{"h264", h264}});
    std::this_thread::sleep_for(2s);
    const int n0 = zahl();
    const double cpu0 = prozessCpu(hostPid);
    const auto start = Uhr::now();
    std::this_thread::sleep_for(std::chrono::seconds(sekunden));
    const double cpu = prozessCpu(hostPid) - cpu0;
    const double dauer = std::chrono::duration<double>(Uhr::now() - start).count();
    const int n = zahl() - n0;
    t.cpuProSekunde = cpu / dauer;
    t.cpuProBild = n > 0 ? cpu / n : 0;
    t.bilderProSekunde = n / dauer;
    t.fremd = ffmpeg(std::string(x.name()), sekunden, h264);
    return t;
  };
  struct Ergebnis {
    const char* name;
    Arbeit arbeit;
    double ziel;
    Last video, jpeg;
  };
  Ergebnis lasten[] = {{"Tippen", Arbeit::tippen, 0.05, {}, {}},
                       {"Rollen", Arbeit::rollen, 0.7, {}, {}},
                       {"Filmfenster", Arbeit::film, 0.3, {}, {}}};
  for (auto& e : lasten) {
    std::atomic<bool> halt{false};
    std::thread maler2([&] { arbeiten(std::string(x.name()), e.arbeit, halt); });
    e.video = lastMessen(true);
    e.jpeg = lastMessen(false);
    halt = true;
    maler2.join();
  }
  pingHalt = true;
  pinger.join();
  k.ende();
  // The host writes its stage marks as it ends.
  host.beenden();
  const auto aufschluesselung = vok::bench::aufschluesseln(markenDatei, bewegungen);
  const auto aufschluesselungUnruhig = vok::bench::aufschluesseln(markenDatei, bewegungenUnruhig);
  const auto aufschluesselungVideoStill = vok::bench::aufschluesseln(markenDatei, videoStill.bewegungen);
  const auto aufschluesselungVideoUnruhig = vok::bench::aufschluesseln(markenDatei, videoUnruhig.bewegungen);

  const double intervall = 1000.0 / 30.0;
  std::printf(
      "Bewegung bis Bild (30 fps, %zu von 40 gesehen): p50 %.1f ms = %.2f Bildabstaende, p95 %.1f ms = %.2f "
      "Bildabstaende (Ziel p95 <= 1.5)\n",
      latenzen.size(), perzentil(latenzen, 0.5), perzentil(latenzen, 0.5) / intervall,
      perzentil(latenzen, 0.95), perzentil(latenzen, 0.95) / intervall);
  vok::bench::aufschluesselungDrucken(aufschluesselung, dekodieren, intervall);
  std::printf(
      "Bewegung bis Bild, oben aendert sich der Bildschirm mit 60 Hz (%zu von 40 gesehen): p50 %.1f ms = "
      "%.2f "
      "Bildabstaende, p95 %.1f ms = %.2f Bildabstaende (Ziel p95 <= 1.5)\n",
      latenzenUnruhig.size(), perzentil(latenzenUnruhig, 0.5), perzentil(latenzenUnruhig, 0.5) / intervall,
      perzentil(latenzenUnruhig, 0.95), perzentil(latenzenUnruhig, 0.95) / intervall);
  vok::bench::aufschluesselungDrucken(aufschluesselungUnruhig, dekodieren, intervall);
  const double videoDekodierenMs = perzentil(videoDekodieren, 0.5);
  for (const auto& [name, v, zerlegt] :
       {std::tuple{"H.264, ruhiger Bildschirm", &videoStill, &aufschluesselungVideoStill},
        std::tuple{"H.264, oben aendert sich der Bildschirm mit 60 Hz", &videoUnruhig,
                   &aufschluesselungVideoUnruhig}}) {
    std::printf(
        "Bewegung bis Bild %s (%zu von 40 gesehen): p50 %.1f ms = %.2f Bildabstaende, p95 %.1f ms = %.2f "
        "Bildabstaende (Ziel p95 <= 1.5); beim Sender wird hier kodiert\n",
        name, v->ms.size(), perzentil(v->ms, 0.5), perzentil(v->ms, 0.5) / intervall, perzentil(v->ms, 0.95),
        perzentil(v->ms, 0.95) / intervall);
    vok::bench::aufschluesselungDrucken(*zerlegt, videoDekodierenMs, intervall);
  }
  const double proBild = bewegtBilder > 0 ? bewegtCpu / bewegtBilder : 0;
  std::printf(
      "JPEG bei Bewegung: %d Bilder in %.1f s (%.1f/s), %.2f ms CPU je Bild; ffmpeg mjpeg %.2f ms je Bild; "
      "Verhaeltnis %.2f (Ziel <= 0.35)\n",
      bewegtBilder, bewegtDauer, bewegtBilder / bewegtDauer, proBild * 1000, fremdBewegt.cpuProBild * 1000,
      fremdBewegt.cpuProBild > 0 ? proBild / fremdBewegt.cpuProBild : 0);
  std::printf(
      "Ruhiger Bildschirm: %.4f CPU-s je s; ffmpeg %.4f CPU-s je s; Verhaeltnis %.3f (Ziel <= 0.02)\n",
      statischProSekunde, fremdStatisch.cpuProSekunde,
      fremdStatisch.cpuProSekunde > 0 ? statischProSekunde / fremdStatisch.cpuProSekunde : 0);
  const double videoProBild = videoBilder > 0 ? videoCpu / videoBilder : 0;
  std::printf(
      "H.264 4 Mbit/s bei Bewegung: %d Bilder in %.1f s (%.1f/s), %.2f ms CPU je Bild; ffmpeg libx264 %.2f "
      "ms "
      "je Bild; Verhaeltnis %.2f (Ziel <= 0.8)\n",
      videoBilder, videoDauer, videoBilder / videoDauer, videoProBild * 1000, fremdVideo.cpuProBild * 1000,
      fremdVideo.cpuProBild > 0 ? videoProBild / fremdVideo.cpuProBild : 0);
  std::printf("H.264 groesstes Sekundenfenster: %zu Bytes = %.2f x der Grenze von 750000 (Ziel <= 1)\n",
              groessterSekundenWert, static_cast<double>(groessterSekundenWert) / 750000.0);
  for (const auto& e : lasten) {
    for (const auto& [codec, t, rollen] :
         {std::tuple{"H.264", e.video, lasten[1].video}, std::tuple{"JPEG", e.jpeg, lasten[1].jpeg}}) {
      // ffmpeg codes every one of its 30 pictures a second, also when it
      // falls behind; per picture the two stay comparable.
      std::printf(
          "%s %s: %.1f Bilder/s, %.4f CPU-s je s, %.2f ms CPU je Bild (%.2f x eines Bildes beim Rollen); "
          "ffmpeg %.4f CPU-s je s, %.2f ms je Bild; Verhaeltnis je s %.3f (Ziel <= %.2f), je Bild %.3f\n",
          e.name, codec, t.bilderProSekunde, t.cpuProSekunde, t.cpuProBild * 1000,
          rollen.cpuProBild > 0 ? t.cpuProBild / rollen.cpuProBild : 0, t.fremd.cpuProSekunde,
          t.fremd.cpuProBild * 1000, t.fremd.cpuProSekunde > 0 ? t.cpuProSekunde / t.fremd.cpuProSekunde : 0,
          e.ziel, t.fremd.cpuProBild > 0 ? t.cpuProBild / t.fremd.cpuProBild : 0);
    }
  }
  std::fflush(stdout);
  // The host still runs and may write its log meanwhile.
  std::error_code egal;
  std::filesystem::remove_all(ordner, egal);
  return 0;
}
