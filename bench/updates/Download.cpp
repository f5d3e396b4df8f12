// Update download throughput: a 256 MiB file from the stand-in HTTPS server
// on loopback, fetched the way the update fetches it (Web::senden into a
// descriptor, then the SHA-256 read back through that descriptor), against
// curl fetching the same file from the same server into the same folder.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ErsatzWebserver.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "basis/Fd.h"
#include "web/Web.h"

// Writes a pseudo-random source file, serves it locally and times two ways of fetching it, three
// rounds in turn within one process. Both download functions return elapsed wall-clock seconds and
// use 0 to report failure, so main checks for that before it divides by a time. The source has to
// be complete on disk before the first request. Only the fastest round of each series reaches the
// printed rates and ratios.
extern char** environ;

namespace {

using Uhr = std::chrono::steady_clock;
constexpr std::uint64_t groesse = std::uint64_t{256} << 20;

double sekunden(Uhr::duration d) {
  return std::chrono::duration<double>(d).count();
}

double mbs(double s) {
  // Decimal megabytes, although the file is sized in binary units: 268.4 MB in 2 s gives 134.2
  // MB/s.
  return static_cast<double>(groesse) / 1e6 / s;
}

// Seconds for the transfer, and for the transfer plus the read-back hash.
std::pair<double, double> unserDownload(const std::string& url, const std::filesystem::path& datei) {
  // Opened for reading as well as writing because the hash later reads through this same
  // descriptor; truncation discards the previous round's file.
  vok::Fd fd(::open(datei.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  vok::Web::Anfrage a;
  a.adresse = url;
  a.hoechstens = groesse + 1;
  a.ziel = fd.get();
  const auto anfang = Uhr::now();
  auto r = vok::Web::senden(a);
  const auto geladen = Uhr::now();
  if (!r || r->laenge != groesse) {
    std::fprintf(stderr, "Download scheiterte: %s\n", r ? "Laenge" : r.grund().c_str());
    return {0, 0};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> puffer(1 << 16);
  // pread takes its own offset, so the hash starts at byte 0 wherever the transfer left the file
  // position.
  off_t stelle = 0;
  for (ssize_t n; (n = ::pread(fd.get(), puffer.data(), puffer.size(), stelle)) > 0; stelle += n)
    EVP_DigestUpdate(ctx.get(), puffer.data(), static_cast<std::size_t>(n));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int l = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &l);
  // Both times start at the same instant, so the second includes the first. The digest itself is
  // dropped; only its cost counts.
  return {sekunden(geladen - anfang), sekunden(Uhr::now() - anfang)};
}

double curlDownload(const std::string& url, const std::filesystem::path& datei, const std::string& ca) {
  std::vector<std::string> args{"curl", "-sS", "--fail", "--cacert", ca, "-o", datei.string(), url};
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto anfang = Uhr::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Includes starting and ending the curl process, not just the transfer.
  const double s = sekunden(Uhr::now() - anfang);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : 0;
}

}  // namespace

int main() {
  const auto& ca = vok::test::TestCa::gemeinsam();
  if (ca.ordner.empty()) return 1;
  ca.vertrauen();
  TempOrdner t;
  const auto quelle = t.pfad() / "update.zip";
  {
    std::ofstream f(quelle, std::ios::binary);
    std::mt19937_64 zufall(7);
    // 131072 words of 8 bytes make 1 MiB, so 256 passes reach the size exactly.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t geschrieben = 0; geschrieben < groesse; geschrieben += block.size() * 8) {
      for (auto& w : block) w = zufall();
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  vok::test::ErsatzWebserver server;
  server.regel("/d/update.zip", vok::test::ErsatzWebserver::Antwort().aus(quelle));
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/d/update.zip";

  std::vector<double> wir, wirMitSumme, curl;
  for (int i = 0; i < 3; ++i) {
    auto [laden, mitSumme] = unserDownload(url, t.pfad() / "wir.zip");
    const double c = curlDownload(url, t.pfad() / "curl.zip", ca.ca().string());
    if (laden <= 0 || c <= 0) {
      std::fprintf(stderr, "Lauf %d scheiterte\n", i);
      return 1;
    }
    wir.push_back(laden);
    wirMitSumme.push_back(mitSumme);
    curl.push_back(c);
  }
  // Needs a non-empty list, which three completed rounds guarantee.
  const auto bestes = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("Update-Download, 256 MiB über HTTPS auf Loopback (bester von 3 Läufen):\n");
  std::printf("  VOK, Laden in den Deskriptor:      %7.1f MB/s\n", mbs(bestes(wir)));
  std::printf("  VOK, Laden und SHA-256 danach:     %7.1f MB/s\n", mbs(bestes(wirMitSumme)));
  std::printf("  curl (Referenz), Laden in Datei:   %7.1f MB/s\n", mbs(bestes(curl)));
  // Times are inverted into a speed ratio: curl 2.0 s against 1.6 s here prints 1.25, so above 1
  // means faster than curl.
  std::printf("  Verhältnis VOK/curl: %.2f (nur Laden), %.2f (mit Prüfsumme)\n", bestes(curl) / bestes(wir),
              bestes(curl) / bestes(wirMitSumme));
  return 0;
}
