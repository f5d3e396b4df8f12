// Files through a whole session, host as a real process on Xvfb, the
// helper in this process; references measured in the same run:
//   1 GiB helper→host and host→helper against a plain TCP copy of the same
//   file to disk over loopback (the limit) and, where an ssh server is
//   installed, against scp -c aes256-gcm@openssh.com over loopback;
//   ping round trip and the p95 frame interval (30 fps on a changing screen)
//   while a file travels, against the same without a transfer;
//   the host's listing of a folder of 100,000 entries against `ls -f | sort`.
// Usage: vok_dateien_bench [MiB, default 1024]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "Bildschirmlast.h"
#include "Prozess.h"
#include "basis/Json.h"
#include "helfer/HelferDateien.h"
#include "helfer/HelferKlient.h"
#include "helfer/HelferSitzung.h"
#include "sitzung/Ordnerliste.h"

using namespace vok;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

namespace {

using vok::bench::perzentil;

// Elapsed seconds on the steady clock, so setting the system time during a run cannot distort a
// measurement.
double seit(Uhr::time_point t) {
  return std::chrono::duration<double>(Uhr::now() - t).count();
}

// Fills the file with xorshift output, which hardly compresses. The fixed seed makes the content
// identical in every run, and it must not be zero, since xorshift would then yield only zeros.
void erzeugen(const fs::path& p, std::size_t groesse) {
  std::ofstream f(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 88172645463325252ULL;
  while (groesse > 0) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // A block is 2^17 words of 8 bytes, so 1 MiB. The minimum trims the last write and keeps the
    // unsigned remainder from wrapping: 1.5 MiB is written as 1 MiB, then 512 KiB.
    const std::size_t n = std::min(groesse, block.size() * 8);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    groesse -= n;
  }
}

// The limit: the file read and sent over loopback TCP, written to disk and
// synced on the other side. Seconds.
double tcpKopie(const fs::path& quelle, const fs::path& ziel) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  // The port was left at 0, so the kernel picks a free one at bind. getsockname writes it back
  // into `a`, which the connect below uses.
  socklen_t al = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  // The clock covers both sides up to the receiver's fsync. The socket already listens here, so
  // the connect succeeds even if the thread has not reached accept yet.
  const auto start = Uhr::now();
  std::thread empf([&] {
    const int s = ::accept(l, nullptr, nullptr);
    const int f = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> p(1 << 20);
    ssize_t n;
    // Ends when read returns 0, which happens once the sender has closed its socket.
    while ((n = ::read(s, p.data(), p.size())) > 0)
      [[maybe_unused]] auto w = ::write(f, p.data(), static_cast<std::size_t>(n));
    ::fsync(f);
    ::close(f);
    ::close(s);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int f = ::open(quelle.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> p(1 << 20);
  ssize_t n;
  while ((n = ::read(f, p.data(), p.size())) > 0)
    [[maybe_unused]] auto w = ::write(s, p.data(), static_cast<std::size_t>(n));
  ::close(f);
  ::close(s);
  // Must come after closing `s`, otherwise the receiver would wait for more data and the join
  // would never return.
  empf.join();
  ::close(l);
  return seit(start);
}

// scp over loopback through a private sshd; none when there is no sshd.
std::optional<double> scpKopie(const fs::path& ordner, const fs::path& quelle, const fs::path& ziel) {
  if (!fs::exists("/usr/sbin/sshd")) return std::nullopt;
  const auto o = ordner / "ssh";
  fs::create_directories(o);
  // Goes unquoted into the shell commands below, so the folder's path must contain no spaces or
  // shell characters.
  const std::string q = o.string();
  if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + q + "/host && ssh-keygen -q -t ed25519 -N '' -f " +
                   q + "/nutzer && cp " + q + "/nutzer.pub " + q + "/erlaubt && chmod 600 " + q + "/erlaubt")
                      .c_str()) != 0)
    return std::nullopt;
  const std::string port = "47998";
  fs::create_directories("/run/sshd");
  // The trailing `&` puts sshd in the background and `echo $!` stores its pid, so system() returns
  // at once. Its status tells nothing about sshd itself; a server that failed to start shows up
  // later as a failing scp.
  const std::string sshd = "/usr/sbin/sshd -D -e -p " + port + " -h " + q +
                           "/host -o ListenAddress=127.0.0.1 -o AuthorizedKeysFile=" + q +
                           "/erlaubt -o StrictModes=no -o PidFile=" + q + "/pid & echo $! > " + q +
                           "/sshd.pid";
  if (std::system(sshd.c_str()) != 0) return std::nullopt;
  std::this_thread::sleep_for(1s);
  const auto start = Uhr::now();
  // The sync belongs to the timed command, so scp pays for reaching the disk just as the TCP copy
  // does with its fsync.
  const int rc = std::system(("scp -q -c aes256-gcm@openssh.com -P " + port + " -i " + q +
                              "/nutzer -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null " +
                              quelle.string() + " 127.0.0.1:" + ziel.string() + " && sync " + ziel.string())
                                 .c_str());
  const double s = seit(start);
  // Stops sshd before the result is checked, so it is also ended when scp failed.
  std::system(("kill $(cat " + q + "/sshd.pid)").c_str());
  if (rc != 0) return std::nullopt;
  return s;
}

// A changing screen: the background's colour every 16 ms.
void malen(const std::string& display, std::atomic<bool>& halt) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) return;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (std::uint32_t n = 0; !halt; ++n) {
    // The odd multiplier gives neighbouring steps clearly different colours, and none repeats
    // within 2^24 steps: n = 1 gives 40503, n = 2 gives 81006.
    const std::uint32_t farbe = (n * 40503u) & 0xFFFFFF;
    xcb_change_window_attributes(c, s->root, XCB_CW_BACK_PIXEL, &farbe);
    // A new background pixel alone repaints nothing; clearing does. Width and height 0 reach to
    // the window's far edges, so the whole root is redrawn.
    xcb_clear_area(c, 0, s->root, 0, 0, 0, 0);
    xcb_flush(c);
    std::this_thread::sleep_for(16ms);
  }
  xcb_disconnect(c);
}

struct Messung {
  double frameP95Ms = 0, pingMittelMs = 0, pingMaxMs = 0;
  int bilder = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1024;
  char muster[] = "/var/tmp/vok-dateien-bench-XXXXXX";
  const fs::path ordner = ::mkdtemp(muster);
  for (const char* o : {"cfg", "data", "dl", "helfer"}) fs::create_directories(ordner / o);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host starts.
  std::ofstream(ordner / "cfg" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (ordner / "dl").string() << "\"\n";
  const fs::path datei = ordner / "datei.bin";
  erzeugen(datei, mib << 20);
  // The fresh file's write-back must not slow down the first measurement.
  ::sync();
  // Decimal megabytes for the MB/s figures: 1024 MiB are about 1073.7 MB.
  const double mb = static_cast<double>(mib << 20) / 1e6;

  // References.
  const double tcp = tcpKopie(datei, ordner / "tcp.bin");
  fs::remove(ordner / "tcp.bin");
  ::sync();
  const auto scp = scpKopie(ordner, datei, ordner / "scp.bin");
  fs::remove(ordner / "scp.bin");
  ::sync();

  Xvfb x(std::string("1280x800x24"));
  const std::uint16_t port = freierPort(SOCK_STREAM);
  Gastgeber host(VOK_REMOTE, gastgeberUmgebung(x, ordner.string(), port));
  auto s = HelferSitzung::verbinden("127.0.0.1", port);
  if (!s) return 1;
  HelferZugang z;
  z.name = "Bank";
  z.passwort = host.passwort;
  // The host asks at its console whether to admit the helper, while anmelden waits in this thread.
  // A second thread therefore has to type the answer. If no request appears within 20 s, nothing
  // is typed.
  std::thread ja([&] {
    if (!host.warteAufZeile("^Anfrage: ", 20s).empty()) host.eingeben("j");
  });
  const auto a = s->anmelden(z);
  ja.join();
  if (a.stand != HelferStand::angenommen) return 1;

  // Declared before `k`, as are the lock and the frame times, because the callbacks given to `k`
  // refer to them. Destruction runs in reverse, so `k` goes first.
  HelferDateien dateien(s->verbindung(), (ordner / "helfer").string());
  std::mutex sperre;
  std::vector<Uhr::time_point> bildZeiten;
  HelferKlient::Rueckrufe r;
  r.nachricht = [&](Art art, const Daten& d) { return dateien.nachricht(art, d); };
  r.bild = [&](const HelferKlient::Bild& b) {
    std::lock_guard l(sperre);
    bildZeiten.push_back(b.zeit);
  };
  HelferKlient k(s->verbindung(), true, std::move(r));
  k.einstellungen({{"fps", 30}});
  std::atomic<bool> halt{false};
  std::thread maler([&] { malen(std::string(x.name()), halt); });

  // Frames and pings for `sekunden`, or while `laeuft` holds.
  const auto messen = [&](const std::function<bool()>& laeuft, double hoechstens) {
    {
      std::lock_guard l(sperre);
      bildZeiten.clear();
    }
    // The client's counters run on over the whole session, so a window is measured as the
    // difference between two readings.
    const auto vorher = k.zahlen();
    const auto start = Uhr::now();
    while (seit(start) < hoechstens && laeuft()) {
      k.ping();
      std::this_thread::sleep_for(100ms);
    }
    Messung m;
    const auto nachher = k.zahlen();
    std::lock_guard l(sperre);
    std::vector<double> abstaende;
    // Starts at 1 because n frames have n - 1 gaps; with no frame or a single one the list stays
    // empty.
    for (std::size_t i = 1; i < bildZeiten.size(); ++i)
      abstaende.push_back(
          std::chrono::duration<double, std::milli>(bildZeiten[i] - bildZeiten[i - 1]).count());
    m.frameP95Ms = perzentil(abstaende, 0.95);
    m.bilder = static_cast<int>(bildZeiten.size());
    const int pongs = nachher.pongs - vorher.pongs;
    // Recovers the window's mean from two running means by turning them back into sums. With 20
    // pongs at 2 ms before and 50 at 5 ms after, it is (250 - 40) / 30 = 7 ms.
    m.pingMittelMs =
        pongs > 0 ? (nachher.pongMittelMs * nachher.pongs - vorher.pongMittelMs * vorher.pongs) / pongs : 0;
    m.pingMaxMs = nachher.pongMaxMs;
    return m;
  };
  std::this_thread::sleep_for(2s);
  // The baseline for both transfers: the condition always holds, so only the 6 s limit ends it,
  // with the screen already changing.
  const Messung ruhe = messen([] { return true; }, 6);

  const auto anHost = Uhr::now();
  dateien.senden(datei.string());
  const auto ab = host.anzahl();
  const Messung hin = messen([&] { return !dateien.fertig(); }, 600);
  // The helper being finished is not enough; the time also runs until the host reports the file as
  // received.
  host.warteAufZeile("^\\[ein-1\\] Datei empfangen", 600s, ab);
  const double hinS = seit(anHost);

  const auto vomHost = Uhr::now();
  dateien.holen(datei.string());
  const Messung zurueck = messen([&] { return !dateien.fertig(); }, 600);
  // Here the helper is the receiver, so its own fertig() ends the measurement. It is polled about
  // every 100 ms, which bounds the precision for small files.
  const double zurueckS = seit(vomHost);
  // Stops the painter before the listing is timed, so that its drawing does not compete for the
  // CPU.
  halt = true;
  maler.join();
  for (const auto& zeile : dateien.zeilen()) std::printf("  %s\n", zeile.c_str());

  // Listing 100,000 entries.
  const fs::path gross = ordner / "hunderttausend";
  fs::create_directories(gross);
  // Each descriptor is closed at once, so the 100,000 empty files never run into the limit on open
  // files.
  for (int i = 0; i < 100'000; ++i)
    ::close(::open((gross / ("eintrag " + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
  auto t = Uhr::now();
  // Called directly in this process, so the time contains neither the host nor the connection.
  const auto liste = Ordnerliste::antwort(gross.string(), true);
  const double listeS = seit(t);
  t = Uhr::now();
  std::system(("cd '" + gross.string() + "' && ls -f | sort > /dev/null").c_str());
  const double lsS = seit(t);

  std::printf("Datei %zu MiB\n", mib);
  std::printf("TCP-Kopie auf Platte: %.0f MB/s\n", mb / tcp);
  if (scp) {
    std::printf("scp aes256-gcm: %.0f MB/s\n", mb / *scp);
  } else {
    std::printf("scp: kein sshd installiert, nicht gemessen\n");
  }
  // Both copies move the same bytes, so the ratio of times is the ratio of speeds: 2 s for TCP and
  // 2.5 s here print 0.80. The temporary string behind c_str() lives until the printf call ends.
  std::printf("Helfer→Gastgeber: %.0f MB/s = %.2f × TCP-Kopie%s\n", mb / hinS, tcp / hinS,
              scp ? (", " + std::to_string(*scp / hinS) + " × scp").c_str() : "");
  std::printf("Gastgeber→Helfer: %.0f MB/s = %.2f × TCP-Kopie%s\n", mb / zurueckS, tcp / zurueckS,
              scp ? (", " + std::to_string(*scp / zurueckS) + " × scp").c_str() : "");
  // Factors above 1 mean that frames came further apart during the transfer than at rest.
  std::printf(
      "Bildabstand p95: ruhig %.1f ms (%d Bilder), beim Senden %.1f ms = %.2f ×, beim Holen %.1f ms = %.2f "
      "×\n",
      ruhe.frameP95Ms, ruhe.bilder, hin.frameP95Ms, hin.frameP95Ms / ruhe.frameP95Ms, zurueck.frameP95Ms,
      zurueck.frameP95Ms / ruhe.frameP95Ms);
  std::printf("Ping: ruhig %.1f ms, beim Senden %.1f ms (max %.1f), beim Holen %.1f ms (max %.1f)\n",
              ruhe.pingMittelMs, hin.pingMittelMs, hin.pingMaxMs, zurueck.pingMittelMs, zurueck.pingMaxMs);
  std::printf("Ordner mit 100000 Einträgen: %.3f s (%zu gelistet), ls -f | sort %.3f s = %.2f ×\n", listeS,
              liste["eintraege"].size(), lsS, listeS / lsS);
  k.ende();
  std::error_code f;
  // The host object still exists here, so files may change during removal; the error code keeps a
  // failure from throwing.
  fs::remove_all(ordner, f);
  return 0;
}
