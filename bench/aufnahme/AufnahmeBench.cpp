// CPU cost of the capture pipeline on a 1920x1080 Xvfb, printed as ratios
// against references measured in the same run:
//   moving content, JPEG q0.7 at 30 fps: ours vs one plain SHM grab plus one
//   libjpeg-turbo compression per frame (the limit), and vs ffmpeg x11grab+mjpeg;
//   static content at 30 fps: ours vs ffmpeg grabbing the same screen;
//   BGRX -> I420 (BT.709) at full size: our converter vs libswscale.
// Usage: vok_aufnahme_bench [seconds per measurement, default 5]

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Fenster.h"
#include "plattform/linux/x11/X11.h"
#include "sitzung/Aufnahme.h"
#include "sitzung/Bildwandler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

extern char** environ;

namespace {

using namespace std::chrono_literals;
constexpr int kBreite = 1920, kHoehe = 1080;

double cpuSekunden(int wer = RUSAGE_SELF) {
  rusage r{};
  getrusage(wer, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Child process: scrolls a textured picture over the whole screen at 60 Hz.
int malen(const char* display) {
  int nr = 0;
  xcb_connection_t* c = xcb_connect(display, &nr);
  if (xcb_connection_has_error(c) != 0) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t werte[] = {1};
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, kBreite, kHoehe, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_OVERRIDE_REDIRECT, werte);
  xcb_map_window(c, w);
  const xcb_pixmap_t bild = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, bild, w, 2 * kBreite, kHoehe);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, bild, 0, nullptr);
  // Gradients with fine detail, so JPEG has real work to do.
  std::vector<std::uint32_t> zeile(2 * kBreite * 8);
  for (int y0 = 0; y0 < kHoehe; y0 += 8) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 2 * kBreite; ++x) {
        const int yy = y0 + y;
        zeile[static_cast<std::size_t>(y) * 2 * kBreite + x] = static_cast<std::uint32_t>(
            ((x * 255 / (2 * kBreite)) << 16) | ((yy * 255 / kHoehe) << 8) | (((x ^ yy) & 0x1F) * 8));
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, bild, gc, 2 * kBreite, 8, 0, static_cast<std::int16_t>(y0), 0,
                  s->root_depth, static_cast<std::uint32_t>(zeile.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(zeile.data()));
  }
  for (int i = 0;; ++i) {
    xcb_copy_area(c, bild, w, gc, static_cast<std::int16_t>((i * 7) % kBreite), 0, 0, 0, kBreite, kHoehe);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c) != 0) return 0;
    std::this_thread::sleep_for(16ms);
  }
}

pid_t starten(const std::vector<std::string>& befehl) {
  std::vector<char*> argv;
  for (const auto& s : befehl) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_addopen(&a, 1, "/dev/null", 0, 0);
  posix_spawn_file_actions_addopen(&a, 2, "/dev/null", 0, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &a, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&a);
  return pid;
}

// CPU seconds ffmpeg spends grabbing `frames` frames at 30 fps into MJPEG (-q:v 5); -1 when it fails.
double ffmpegCpu(const char* display, int frames) {
  const pid_t pid = starten({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
                             "-video_size", "1920x1080", "-i", display, "-frames:v", std::to_string(frames),
                             // x11grab can stamp two frames alike, which the MJPEG encoder
                             // refuses: number the frames instead.
                             "-vf", "setpts=N/30/TB", "-fps_mode", "passthrough", "-c:v", "mjpeg", "-q:v",
                             "5", "-f", "null", "-"});
  if (pid < 0) return -1;
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed (status %d); its figures are not usable\n", status);
    return -1;
  }
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Messung {
  double cpu = 0;
  int bilder = 0;
  double sekunden = 0;
};

// Our capture in picture mode, with a taker like the sender's.
Messung unsere(vok::Bildquelle& quelle, const vok::Bildschirm& schirm, std::chrono::seconds dauer) {
  vok::Aufnahme a(quelle);
  a.setzeGuete(0.7);
  Messung m;
  const double cpu0 = cpuSekunden();
  const auto t0 = std::chrono::steady_clock::now();
  if (!a.starten(schirm, 1920, 30, false)) return m;
  while (std::chrono::steady_clock::now() - t0 < dauer) {
    if (a.nimmJpeg(false)) ++m.bilder;
    std::this_thread::sleep_for(5ms);
  }
  a.stoppen();
  m.bilder += a.ueberholtNehmen();
  m.cpu = cpuSekunden() - cpu0;
  m.sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return m;
}

// The limit: one plain SHM grab and one JPEG compression per frame.
Messung grenze(const char* display, int frames) {
  Messung m;
  int nr = 0;
  xcb_connection_t* c = xcb_connect(display, &nr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::size_t groesse = static_cast<std::size_t>(kBreite) * kHoehe * 4;
  const int id = shmget(IPC_PRIVATE, groesse, IPC_CREAT | 0600);
  auto* adresse = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
  shmctl(id, IPC_RMID, nullptr);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = tjAlloc(static_cast<int>(tjBufSize(kBreite, kHoehe, TJSAMP_420)));
  const double cpu0 = cpuSekunden();
  for (int i = 0; i < frames; ++i) {
    free(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, s->root, 0, 0, kBreite, kHoehe, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr));
    unsigned long laenge = tjBufSize(kBreite, kHoehe, TJSAMP_420);
    tjCompress2(tj, adresse, kBreite, kBreite * 4, kHoehe, TJPF_BGRX, &jpeg, &laenge, TJSAMP_420, 70,
                TJFLAG_NOREALLOC);
    ++m.bilder;
  }
  m.cpu = cpuSekunden() - cpu0;
  tjFree(jpeg);
  tjDestroy(tj);
  shmdt(adresse);
  xcb_disconnect(c);
  return m;
}

void wandlerVergleich() {
  std::vector<std::uint8_t> bild(static_cast<std::size_t>(kBreite) * kHoehe * 4);
  for (std::size_t i = 0; i < bild.size(); ++i) bild[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  const vok::Rohbild roh{bild.data(), kBreite, kHoehe, kBreite * 4};
  constexpr int n = 60;
  auto puffer = vok::Bildpuffer::neu(vok::Bildpuffer::Format::i420, kBreite, kHoehe);
  SwsContext* k = sws_getContext(kBreite, kHoehe, AV_PIX_FMT_BGR0, kBreite, kHoehe, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(k, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* const qe[1] = {bild.data()};
  const int ql[1] = {kBreite * 4};
  std::uint8_t* const ze[3] = {puffer->ebene(0), puffer->ebene(1), puffer->ebene(2)};
  const int zl[3] = {puffer->zeilenLaenge[0], puffer->zeilenLaenge[1], puffer->zeilenLaenge[2]};
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) sws_scale(k, qe, ql, 0, kHoehe, ze, zl);
  const double sws = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
  sws_freeContext(k);
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) vok::Bildwandler::bt709(roh, *puffer);
  const double eigen = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
  std::printf("I420 1920x1080: ours %.2f ms, libswscale bilinear %.2f ms, ratio ours/swscale %.2f\n",
              eigen * 1e3, sws * 1e3, eigen / sws);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--malen") == 0) return malen(argv[2]);
  const auto dauer = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
  const int frames = static_cast<int>(dauer.count()) * 30;

  wandlerVergleich();

  vok::test::Xvfb x(kBreite, kHoehe);
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb does not start\n");
    return 1;
  }
  auto quelle = vok::x11Bildquelle(x.name());
  const auto schirme = quelle->bildschirme();
  if (schirme.empty()) return 1;

  // Static screen first: nothing draws.
  {
    vok::test::Fenster still(x.name());
    still.fuellen(0, 0, 960, 1080, 0x336699);
    const Messung ruhig = unsere(*quelle, schirme[0], dauer);
    const double ff = ffmpegCpu(x.name(), frames);
    std::printf(
        "static 30 fps: ours %.4f CPU s/s (%d pictures), ffmpeg %.4f CPU s/s, ratio ours/ffmpeg %.3f\n",
        ruhig.cpu / ruhig.sekunden, ruhig.bilder, ff / (frames / 30.0),
        (ruhig.cpu / ruhig.sekunden) / (ff / (frames / 30.0)));
  }

  const pid_t maler = starten({"/proc/self/exe", "--malen", x.name()});
  std::this_thread::sleep_for(1500ms);  // the child uploads its texture
  const Messung bewegt = unsere(*quelle, schirme[0], dauer);
  const Messung limit = grenze(x.name(), frames);
  const double ff = ffmpegCpu(x.name(), frames);
  kill(maler, SIGTERM);
  waitpid(maler, nullptr, 0);

  const double unsereProBild = bewegt.cpu / std::max(1, bewegt.bilder);
  const double limitProBild = limit.cpu / std::max(1, limit.bilder);
  const double ffProBild = ff / frames;
  std::printf(
      "moving 30 fps JPEG q0.7: ours %.2f ms CPU/picture (%d pictures in %.1f s), limit %.2f ms, ffmpeg %.2f "
      "ms\n",
      unsereProBild * 1e3, bewegt.bilder, bewegt.sekunden, limitProBild * 1e3, ffProBild * 1e3);
  std::printf("ratio ours/limit %.2f (goal <= 1.25), ours/ffmpeg %.2f (goal about 0.35)\n",
              unsereProBild / limitProBild, unsereProBild / ffProBild);
  return 0;
}
