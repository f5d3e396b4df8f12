// Kinds 50–56 from the helper against a temporary receive folder: any
// sequence of announcements, chunks, ends, cancels, file and folder
// requests. Input: records of one kind byte, a 16-bit length, the payload.
// After the session's end the folder holds only complete files: no hidden
// part file and no placeholder survives.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "sitzung/Dateien.h"
#include "sitzung/Ordnerliste.h"

namespace {

struct Umgebung {
  Umgebung() {
    int paar[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0) __builtin_trap();
    host = std::make_shared<vok::Kanal>(vok::Fd(paar[0]));
    gegenueber = vok::Fd(paar[1]);
    host->starten(std::chrono::seconds(1));
    char muster[] = "/tmp/vok-fuzz-dateien-XXXXXX";
    if (::mkdtemp(muster) == nullptr) __builtin_trap();
    ordner = muster;
  }
  std::shared_ptr<vok::Kanal> host;
  vok::Fd gegenueber;
  std::filesystem::path ordner;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
  if (groesse > 64 * 1024) return 0;
  static Umgebung u;
  const auto empfang = u.ordner / "empfang";
  std::error_code f;
  std::filesystem::remove_all(empfang, f);
  {
    auto v = std::make_shared<vok::Verbindung>(u.host, false);
    vok::Dateien d(v, {}, empfang.string(), vok::echteUhr(), {2, 4});
    std::size_t i = 0;
    while (i + 3 <= groesse) {
      const auto art = static_cast<vok::Art>(daten[i]);
      const std::size_t n = std::min<std::size_t>(daten[i + 1] | daten[i + 2] << 8, groesse - i - 3);
      const vok::Daten inhalt(daten + i + 3, daten + i + 3 + n);
      i += 3 + n;
      const std::string text(inhalt.begin(), inhalt.end());
      switch (art) {
        case vok::Art::ordner:
          // Paths stay inside the temporary folder.
          vok::Ordnerliste::antwort((u.ordner / text).string(), true);
          break;
        case vok::Art::dateiAnfang:
          d.anfang(inhalt);
          break;
        case vok::Art::dateiTeil:
          if (inhalt.size() >= 4)
            d.teil(static_cast<std::uint32_t>(inhalt[0] | inhalt[1] << 8 | inhalt[2] << 16 |
                                              static_cast<std::uint32_t>(inhalt[3]) << 24),
                   inhalt.data() + 4, inhalt.size() - 4);
          break;
        case vok::Art::dateiEnde:
          d.ende(inhalt);
          break;
        case vok::Art::dateiHolen:
          d.senden((u.ordner / text).string());
          break;
        case vok::Art::dateiAbbruch:
          d.abbruchVomHelfer(inhalt);
          break;
        default:
          break;
      }
    }
    v->schliessen();
    d.aufraeumen();
  }
  for (const auto& e : std::filesystem::directory_iterator(empfang, f)) {
    const auto name = e.path().filename().string();
    if (name.rfind(".vok-empfang-", 0) == 0) __builtin_trap();
  }
  // Drain what the part sent, so the socket never fills.
  char puffer[65536];
  while (::recv(u.gegenueber.get(), puffer, sizeof puffer, MSG_DONTWAIT) > 0) {
  }
  return 0;
}
