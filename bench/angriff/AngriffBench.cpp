// Hostile peers before login against a real host process: 1000 connections
// of one kind held open (re-opened when the host drops them) while a real
// helper logs in again and again, half a second apart. Kinds: silent, trickling (one byte a second
// of a 64 MiB record), large (a 64 MiB record announced and streamed). Wrong
// logins are left out: five of them lock every helper out by design. Each round runs with the host's usual
// descriptor limit and again under `ulimit -n 1024`. Printed per round: real logins within 2 s (goal at least
// 19 of 20), the host's peak RSS and threads (goals under 100 MB and 50), and RSS and threads after the
// attack against idle before it (goal within 10 %). A round lasts at least the given seconds and at least 20
// real logins. Usage: vok_angriff_bench [seconds per round, default 20]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Prozess.h"
#include "helfer/HelferSitzung.h"

using namespace std::chrono_literals;

namespace {

enum class Art { still, troepfeln, gross };
const char* name(Art a) {
  switch (a) {
    case Art::still:
      return "still";
    case Art::troepfeln:
      return "troepfelnd";
    case Art::gross:
      return "64-MiB-Satz";
  }
  return "?";
}

// 1000 connections of one kind from 100 loopback sources, kept open by one thread.
class Angreifer {
 public:
  Angreifer(std::uint16_t port, Art art) : port_(port), art_(art) {
    faden_ = std::thread([this] { laufen(); });
  }
  ~Angreifer() {
    ende_ = true;
    faden_.join();
  }
  long geoeffnet() const { return geoeffnet_.load(); }

 private:
  struct Platz {
    int fd = -1;
    std::size_t gesendet = 0;
  };

  int oeffnen(int i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in von{};
    von.sin_family = AF_INET;
    von.sin_addr.s_addr = htonl((127U << 24) | (1U << 16) | static_cast<unsigned>(i / 10 + 1));
    ::bind(s, reinterpret_cast<sockaddr*>(&von), sizeof von);
    sockaddr_in an{};
    an.sin_family = AF_INET;
    an.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    an.sin_port = htons(port_);
    ::connect(s, reinterpret_cast<sockaddr*>(&an), sizeof an);
    ++geoeffnet_;
    return s;
  }

  void laufen() {
    constexpr int anzahl = 1000;
    std::vector<Platz> plaetze(anzahl);
    std::vector<std::uint8_t> block(64 * 1024, '[');
    // Kind 2 (login), 64 MiB announced.
    const std::uint8_t kopf[5] = {2, 0, 0, 0, 4};
    char weg[4096];
    auto naechsterTropfen = std::chrono::steady_clock::now();
    while (!ende_) {
      for (int i = 0; i < anzahl; ++i) {
        auto& p = plaetze[static_cast<std::size_t>(i)];
        if (p.fd < 0) {
          p.fd = oeffnen(i);
          p.gesendet = 0;
        }
      }
      std::vector<pollfd> fds;
      for (auto& p : plaetze) fds.push_back({p.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 100);
      const bool tropfen = std::chrono::steady_clock::now() >= naechsterTropfen;
      if (tropfen) naechsterTropfen += 1s;
      for (std::size_t i = 0; i < plaetze.size(); ++i) {
        auto& p = plaetze[i];
        if (p.fd < 0) continue;
        bool zu = false;
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          const auto n = ::recv(p.fd, weg, sizeof weg, 0);
          zu = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (!zu) {
          ssize_t n = 0;
          switch (art_) {
            case Art::still:
              break;
            case Art::troepfeln:
              if (tropfen)
                n = ::send(p.fd, p.gesendet < 5 ? &kopf[p.gesendet] : block.data(), 1, MSG_NOSIGNAL);
              break;
            case Art::gross:
              if (p.gesendet < 5) {
                n = ::send(p.fd, kopf + p.gesendet, 5 - p.gesendet, MSG_NOSIGNAL);
              } else {
                n = ::send(p.fd, block.data(), block.size(), MSG_NOSIGNAL);
              }
              break;
          }
          if (n > 0) p.gesendet += static_cast<std::size_t>(n);
          zu = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
        }
        if (zu) {
          ::close(p.fd);
          p.fd = -1;
        }
      }
    }
    for (auto& p : plaetze)
      if (p.fd >= 0) ::close(p.fd);
  }

  std::uint16_t port_;
  Art art_;
  std::atomic<bool> ende_{false};
  std::atomic<long> geoeffnet_{0};
  std::thread faden_;
};

// One real login: connect, handshake, until the host asks its user; the
// question is declined so no session starts. The time to the question.
std::optional<std::chrono::milliseconds> echteAnmeldung(Gastgeber& host, std::uint16_t port) {
  const auto ab = host.anzahl();
  const auto beginn = std::chrono::steady_clock::now();
  auto helfer = std::async(std::launch::async, [&] {
    auto s = vok::HelferSitzung::verbinden("127.0.0.1", port);
    if (!s) return vok::HelferStand::getrennt;
    vok::HelferZugang z;
    z.name = "Echt";
    z.passwort = host.passwort;
    z.zeit = 5s;
    return s->anmelden(z).stand;
  });
  const auto frage = host.warteAufZeile("Erlauben\\? \\(j/n\\)$", 3s, ab);
  std::optional<std::chrono::milliseconds> dauer;
  if (!frage.empty())
    dauer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - beginn);
  if (!frage.empty()) host.eingeben("n");
  helfer.wait_for(6s);
  return dauer;
}

}  // namespace

int main(int argc, char** argv) {
  const int sekunden = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  // The attacker holds 1000 sockets.
  rlimit grenze{};
  ::getrlimit(RLIMIT_NOFILE, &grenze);
  grenze.rlim_cur = std::min<rlim_t>(grenze.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &grenze);
  Xvfb x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb startet nicht\n");
    return 1;
  }
  bool ziele = true;
  for (const bool knapp : {false, true}) {
    for (const Art art : {Art::still, Art::troepfeln, Art::gross}) {
      char muster[] = "/tmp/vok-bench-angriff-XXXXXX";
      const std::string ordner = ::mkdtemp(muster);
      const auto port = freierPort(SOCK_STREAM);
      Gastgeber host(VOK_REMOTE, gastgeberUmgebung(x, ordner, port));
      if (host.passwort.empty()) {
        std::fprintf(stderr, "Gastgeber startet nicht\n");
        return 1;
      }
      if (knapp) {
        const rlimit eng{1024, 1024};
        ::prlimit(host.pid(), RLIMIT_NOFILE, &eng, nullptr);
      }
      std::this_thread::sleep_for(2s);
      const Prozessstand leer = prozessstand(host.pid());
      Prozessstand hoechst = leer;
      int gut = 0, versuche = 0;
      std::vector<long> zeiten;
      long geoeffnet = 0;
      {
        Angreifer angreifer(port, art);
        std::this_thread::sleep_for(2s);
        const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(sekunden);
        while (std::chrono::steady_clock::now() < ende || versuche < 20) {
          const auto d = echteAnmeldung(host, port);
          ++versuche;
          if (d && *d <= 2s) ++gut;
          if (d) zeiten.push_back(static_cast<long>(d->count()));
          const Prozessstand s = prozessstand(host.pid());
          hoechst.rssKb = std::max(hoechst.rssKb, s.rssKb);
          hoechst.faeden = std::max(hoechst.faeden, s.faeden);
          std::this_thread::sleep_for(500ms);
        }
        geoeffnet = angreifer.geoeffnet();
      }
      std::this_thread::sleep_for(3s);
      const Prozessstand nach = prozessstand(host.pid());
      const bool lebt = ::kill(host.pid(), 0) == 0 && nach.rssKb > 0;
      std::sort(zeiten.begin(), zeiten.end());
      const long median = zeiten.empty() ? -1 : zeiten[zeiten.size() / 2];
      const double rssVerh =
          leer.rssKb > 0 ? static_cast<double>(nach.rssKb) / static_cast<double>(leer.rssKb) : 0;
      const bool anmeldungen = gut * 20 >= versuche * 19;
      const bool erfuellt = lebt && anmeldungen && hoechst.rssKb < 100 * 1024 && hoechst.faeden < 50 &&
                            rssVerh <= 1.10 &&
                            nach.faeden <= leer.faeden + std::max(1, (leer.faeden + 9) / 10);
      ziele = ziele && erfuellt;
      std::printf(
          "%-18s %-11s echte Anmeldungen in 2 s: %d/%d (Median %ld ms; 19 von 20: %s); "
          "Angreifer-Verbindungen %ld; RSS leer %ld kB, hoechstens %ld kB, danach %ld kB (%.2f); Faeden leer "
          "%d, "
          "hoechstens %d, danach %d%s%s\n",
          name(art), knapp ? "ulimit 1024" : "", gut, versuche, median, anmeldungen ? "erreicht" : "verfehlt",
          geoeffnet, leer.rssKb, hoechst.rssKb, nach.rssKb, rssVerh, leer.faeden, hoechst.faeden, nach.faeden,
          lebt ? "" : " GASTGEBER TOT", erfuellt ? "" : "  (Ziel verfehlt)");
      std::fflush(stdout);
      std::filesystem::remove_all(ordner);
    }
  }
  std::printf("%s\n", ziele ? "Alle Ziele erreicht" : "Ziele verfehlt");
  return 0;
}
