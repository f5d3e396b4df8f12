#include "helfer/SitzungsBefehl.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "helfer/H264Zaehler.h"
#include "helfer/HelferDateien.h"
#include "helfer/HelferKlient.h"

namespace vok {

int sitzungFuehren(HelferSitzung& sitzung, const SitzungsAuftrag& a) {
  using namespace std::chrono_literals;
  // Made before the client, gone after it: the client's receive thread uses it.
  const bool mitDateien = !a.dateienSenden.empty() || !a.dateienHolen.empty() || !a.ordner.empty();
  std::unique_ptr<HelferDateien> dateien;
  if (mitDateien || !a.empfangsOrdner.empty())
    dateien = std::make_unique<HelferDateien>(
        sitzung.verbindung(), a.empfangsOrdner.empty() ? "." : a.empfangsOrdner, a.abbrechenNach);
  HelferKlient k(sitzung.verbindung(), a.quittieren);
  std::mutex sperre;
  H264Zaehler zaehler;
  std::ofstream strom;
  if (!a.bilderOrdner.empty()) {
    std::error_code f;
    std::filesystem::create_directories(a.bilderOrdner, f);
    if (a.h264) strom.open(std::filesystem::path(a.bilderOrdner) / "strom.h264", std::ios::binary);
  }
  int nummer = 0;
  k.beiBild([&](const HelferKlient::Bild& b) {
    std::lock_guard lock(sperre);
    if (b.art == Art::video) {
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
  });

  json::Objekt e = json::Objekt::object();
  if (a.fps) e["fps"] = *a.fps;
  if (a.qualitaet) e["qualitaet"] = *a.qualitaet;
  if (a.monitor) e["monitor"] = *a.monitor;
  if (a.h264) e["h264"] = true;
  if (a.zwischenablage) e["zwischenablage"] = true;
  if (!e.empty()) k.einstellungen(e);
  if (dateien) {
    k.beiNachricht([d = dateien.get()](Art art, const Daten& inhalt) { return d->nachricht(art, inhalt); });
    for (const auto& p : a.ordner) dateien->ordner(p);
    for (const auto& p : a.dateienHolen) dateien->holen(p);
    for (const auto& p : a.dateienSenden) dateien->senden(p);
  }
  if (!a.chat.empty()) k.chat(a.chat);
  if (!a.ablage.empty()) k.ablage(a.ablage);
  for (auto [x, y] : a.mausZiele) k.maus(x, y, 0);
  for (int vk : a.tasten) {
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
      naechsterPing += 5s;
    }
    std::this_thread::sleep_for(50ms);
  }
  const double dauer = std::chrono::duration<double>(HelferKlient::Uhr::now() - start).count();
  if (!vomGastgeberBeendet) k.ende();

  const auto z = k.zahlen();
  std::printf("bilder %d (%.1f/s), jpeg %d, h264 %d, schluessel %d, bytes %lld\n", z.bilder, z.bilder / dauer,
              z.jpeg, z.h264, z.schluessel, static_cast<long long>(z.bytes));
  if (auto b = k.letztesBild()) std::printf("groesse %dx%d\n", b->breite, b->hoehe);
  {
    std::lock_guard lock(sperre);
    if (z.h264 > 0)
      std::printf("h264 dekodiert %d, fehler %d, %dx%d\n", zaehler.bilder(), zaehler.fehler(),
                  zaehler.breite(), zaehler.hoehe());
  }
  std::printf("pong %d, mittel %.1f ms, max %.1f ms\n", z.pongs, z.pongMittelMs, z.pongMaxMs);
  if (z.videoAbgelehnt) std::printf("video abgelehnt\n");
  for (const auto& t : k.ablagen()) std::printf("ablage: %s\n", t.c_str());
  for (const auto& t : k.chats()) std::printf("chat: %s\n", t.c_str());
  if (dateien)
    for (const auto& zeile : dateien->zeilen()) std::printf("%s\n", zeile.c_str());
  std::printf("%s\n", vomGastgeberBeendet ? "ende: vom Gastgeber" : "ende: vom Helfer");
  std::fflush(stdout);
  return vomGastgeberBeendet ? 4 : 0;
}

}  // namespace vok
