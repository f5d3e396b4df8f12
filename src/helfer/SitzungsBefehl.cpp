/*
 * Runs one session from the first request to the printed report. sitzungFuehren() sets up the
 * callbacks and the client, starts a sound thread if asked, sends the settings and single
 * requests, and then checks every 50 ms whether time, the host or finished transfers end the
 * session. The frame callback runs on the client's receive thread and shares the H.264 counter
 * with the report, so both take the same lock. The sound thread waits on a wake-up descriptor next
 * to its source, so a silent pipe can't hold up the end.
 */
#include "helfer/SitzungsBefehl.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "basis/Faden.h"
#include "basis/Wecker.h"
#include "helfer/H264Zaehler.h"
#include "helfer/HelferDateien.h"
#include "helfer/HelferKlient.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;

// Both false when the session's end woke `wecker` first.
bool lesbar(int fd, const Wecker& wecker) {
  // The wait has no time limit. The wake-up is checked first afterwards, so it wins when both
  // descriptors are ready. An end of file or an error on fd also ends the wait, and the next read
  // then reports it.
  pollfd p[2] = {{wecker.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  while (::poll(p, 2, -1) < 0)
    if (errno != EINTR) return false;
  return p[0].revents == 0;
}

bool schlafen(Uhr::time_point bis, const Wecker& wecker) {
  for (;;) {
    // Rounding up avoids a busy loop of 0 ms waits at the end: 0.4 ms left waits 1 ms. Each poll
    // lasts at most 1000 ms, so 2500 ms are waited as 1000, 1000 and 500. An interrupted poll just
    // goes round again with the time that is left.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(bis - Uhr::now()).count();
    if (rest <= 0) return true;
    pollfd p{wecker.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(rest, 1000))) > 0) return false;
  }
}

// The file as kind-60 pieces of tonStueck samples, each sent once its time
// has come: the first at once, then one every piece's duration, so the host
// hears it in real time. A source that is slower (a pipe fed in real time)
// sends each piece as soon as it is complete.
void tonSenden(HelferKlient& k, WavQuelle& quelle, const Wecker& wecker,
               std::atomic<std::int64_t>& gesendet) {
  // 1365 samples at 16000 Hz last 85312 microseconds. Piece nr is due at the start plus nr times
  // this, so one late piece does not delay all later ones.
  const auto dauer = std::chrono::microseconds(static_cast<std::int64_t>(tonStueck) * 1'000'000 / wavRate);
  k.spricht(true);
  std::optional<Uhr::time_point> anfang;
  Daten stueck;
  for (std::int64_t nr = 0;; ++nr) {
    stueck.resize(tonStueck * 2);
    std::size_t voll = 0;
    bool ende = false;
    // A pipe may give fewer bytes than asked for, so several reads fill one piece. Only the end of
    // the source makes a shorter one.
    while (voll < stueck.size()) {
      if (!lesbar(quelle.fd(), wecker)) return;
      const std::size_t n = quelle.lesen(stueck.data() + voll, stueck.size() - voll);
      if (n == 0) {
        ende = true;
        break;
      }
      voll += n;
    }
    // Clearing the lowest bit drops half a sample at the end: 2729 bytes become 2728, which are
    // 1364 samples.
    stueck.resize(voll & ~std::size_t{1});
    if (!stueck.empty()) {
      // The clock starts when the first piece is ready, not when the thread starts, so a pipe that
      // begins late causes no burst of pieces to catch up.
      if (!anfang) anfang = Uhr::now();
      if (!schlafen(*anfang + dauer * nr, wecker)) return;
      gesendet += static_cast<std::int64_t>(stueck.size() / 2);
      if (!k.ton(stueck)) return;
    }
    if (ende) break;
  }
  k.spricht(false);
}

}  // namespace

int sitzungFuehren(HelferSitzung& sitzung, const SitzungsAuftrag& a) {
  using namespace std::chrono_literals;
  // Everything the receive thread's callbacks use is made before the client,
  // so it outlives that thread (joined by the client's destructor).
  const bool mitDateien = !a.dateienSenden.empty() || !a.dateienHolen.empty() || !a.ordner.empty();
  // A receive folder alone is enough to create this object, so file records from the host have a
  // receiver. It does not set mitDateien, though, and so does not make the session end early.
  std::unique_ptr<HelferDateien> dateien;
  if (mitDateien || !a.empfangsOrdner.empty())
    dateien = std::make_unique<HelferDateien>(
        sitzung.verbindung(), a.empfangsOrdner.empty() ? "." : a.empfangsOrdner, a.abbrechenNach);
  std::mutex sperre;
  H264Zaehler zaehler;
  std::ofstream strom;
  int nummer = 0;
  std::atomic<std::int64_t> tonGesendet{0};
  if (!a.bilderOrdner.empty()) {
    std::error_code f;
    std::filesystem::create_directories(a.bilderOrdner, f);
    if (a.h264) strom.open(std::filesystem::path(a.bilderOrdner) / "strom.h264", std::ios::binary);
  }
  HelferKlient::Rueckrufe r;
  r.bild = [&](const HelferKlient::Bild& b) {
    std::lock_guard lock(sperre);
    if (b.art == Art::video) {
      // The counter gets the whole record, but strom.h264 gets it without its first 5 bytes. A
      // record of 5 bytes or fewer adds nothing to the file.
      zaehler.hinzufuegen(b.inhalt);
      if (strom && b.inhalt.size() > 5)
        strom.write(reinterpret_cast<const char*>(b.inhalt.data() + 5),
                    static_cast<std::streamsize>(b.inhalt.size() - 5));
    } else if (!a.bilderOrdner.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "bild-%05d.jpg", nummer++);
      std::ofstream(std::filesystem::path(a.bilderOrdner) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.inhalt.data()),
                 static_cast<std::streamsize>(b.inhalt.size()));
    }
  };
  r.mikro = [&](bool an) {
    std::lock_guard lock(sperre);
    std::printf("mikro: %s\n", an ? "an" : "aus");
    std::fflush(stdout);
  };
  if (a.tonAufnehmen) r.ton = [&a](const Daten& d) { a.tonAufnehmen->schreiben(d); };
  if (dateien)
    r.nachricht = [d = dateien.get()](Art art, const Daten& inhalt) { return d->nachricht(art, inhalt); };
  // The host may send at once (its microphone, a file offer): every callback
  // is in place before the receive thread reads the first record.
  HelferKlient k(sitzung.verbindung(), a.quittieren, std::move(r));
  Wecker tonWecker;
  Faden tonFaden;
  if (a.tonSenden && (!tonWecker.gueltig() || !tonFaden.starten("vok.tonsenden", [&](std::stop_token halt) {
        // tonSenden() waits in poll() and does not see the stop token, so this turns a stop
        // request into a wake-up. If the stop was requested earlier, the callback runs at once.
        std::stop_callback wecken(halt, [&tonWecker] { tonWecker.wecken(); });
        tonSenden(k, *a.tonSenden, tonWecker, tonGesendet);
      })))
    std::fprintf(stderr, "vok-helfer: Ton wird nicht gesendet (kein Faden)\n");

  json::Objekt e = json::Objekt::object();
  // Only options that were given enter the object, and if none was, no settings are sent.
  if (a.fps) e["fps"] = *a.fps;
  if (a.qualitaet) e["qualitaet"] = *a.qualitaet;
  if (a.monitor) e["monitor"] = *a.monitor;
  if (a.h264) e["h264"] = true;
  if (a.zwischenablage) e["zwischenablage"] = true;
  if (!e.empty()) k.einstellungen(e);
  if (dateien) {
    for (const auto& p : a.ordner) dateien->ordner(p);
    for (const auto& p : a.dateienHolen) dateien->holen(p);
    for (const auto& p : a.dateienSenden) dateien->senden(p);
  }
  if (!a.chat.empty()) k.chat(a.chat);
  if (!a.ablage.empty()) k.ablage(a.ablage);
  for (auto [x, y] : a.mausZiele) k.maus(x, y, 0);
  for (int vk : a.tasten) {
    // Each key is released before the next one is pressed, so several codes give single strokes
    // and not a key combination.
    k.taste(vk, true);
    k.taste(vk, false);
  }

  const auto start = HelferKlient::Uhr::now();
  const auto ende = start + std::chrono::duration_cast<HelferKlient::Uhr::duration>(
                                std::chrono::duration<double>(a.sekunden));
  auto naechsterPing = start;
  bool vomGastgeberBeendet = false;
  while (HelferKlient::Uhr::now() < ende) {
    if (!k.offen()) {
      vomGastgeberBeendet = true;
      break;
    }
    // Everything asked for has ended and left: the session has done its job.
    if (mitDateien && dateien->fertig() && sitzung.verbindung()->ausgeschrieben()) break;
    if (a.pingen && HelferKlient::Uhr::now() >= naechsterPing) {
      k.ping();
      // The next ping is counted from the last due time, not from now, so the delays of the 50 ms
      // steps don't add up.
      naechsterPing += 5s;
    }
    std::this_thread::sleep_for(50ms);
  }
  const double dauer = std::chrono::duration<double>(HelferKlient::Uhr::now() - start).count();
  // The sound thread uses the client and its wake-up descriptor, so it is joined before the
  // session is ended. From here on tonGesendet no longer changes and can be reported.
  tonFaden.anhalten();
  tonFaden.warten();
  if (!vomGastgeberBeendet) k.ende();

  const auto z = k.zahlen();
  std::printf("bilder %d (%.1f/s), jpeg %d, h264 %d, schluessel %d, bytes %lld\n", z.bilder, z.bilder / dauer,
              z.jpeg, z.h264, z.schluessel, static_cast<long long>(z.bytes));
  if (auto b = k.letztesBild()) std::printf("groesse %dx%d\n", b->breite, b->hoehe);
  {
    // The client lives until this function returns, and its receive thread with it, so the counter
    // still has to be read under the lock.
    std::lock_guard lock(sperre);
    if (z.h264 > 0)
      std::printf("h264 dekodiert %d, fehler %d, %dx%d\n", zaehler.bilder(), zaehler.fehler(),
                  zaehler.breite(), zaehler.hoehe());
  }
  std::printf("pong %d, mittel %.1f ms, max %.1f ms\n", z.pongs, z.pongMittelMs, z.pongMaxMs);
  if (z.videoAbgelehnt) std::printf("video abgelehnt\n");
  if (a.tonSenden)
    std::printf("ton gesendet %lld proben (%.1f s)\n", static_cast<long long>(tonGesendet.load()),
                static_cast<double>(tonGesendet.load()) / wavRate);
  if (a.tonAufnehmen || z.tonProben > 0)
    std::printf("ton empfangen %lld proben (%.1f s)\n", static_cast<long long>(z.tonProben),
                static_cast<double>(z.tonProben) / wavRate);
  if (z.mikroMeldungen > 0)
    std::printf("mikro-meldungen %d, zuletzt %s\n", z.mikroMeldungen, z.mikro.value_or(false) ? "an" : "aus");
  for (const auto& t : k.ablagen()) std::printf("ablage: %s\n", t.c_str());
  for (const auto& t : k.chats()) std::printf("chat: %s\n", t.c_str());
  if (dateien)
    for (const auto& zeile : dateien->zeilen()) std::printf("%s\n", zeile.c_str());
  std::printf("%s\n", vomGastgeberBeendet ? "ende: vom Gastgeber" : "ende: vom Helfer");
  std::fflush(stdout);
  return vomGastgeberBeendet ? 4 : 0;
}

}  // namespace vok
