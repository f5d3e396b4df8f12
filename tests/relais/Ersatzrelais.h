#pragma once
// The stand-in relay of the tests and benchmarks: TLS on loopback with the
// test CA's certificate, the relay's messages towards the host, and our own
// simple matching rule towards the helper (docs/architektur.md, "Stand-in
// relay"). Switches make it misbehave the ways a real relay can: refuse
// the ID or with another reason, answer nothing, answer garbage, drop the
// registrations, send frames of a bad length or unknown type, calls
// without a session or without a waiting helper, and refuse accepts.
//
// Lifecycle: starten() listens and accepts on "vok.relais"; every
// connection has a thread of its own; the destructor closes every
// connection and joins every thread.
// Threads: every operation from any thread; `ereignis` is called on the
// relay's threads.

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Json.h"
#include "basis/Wecker.h"
#include "netz/Kanal.h"

namespace vok::test {

class Ersatzrelais {
 public:
  struct Einstellung {
    std::filesystem::path zertifikat, schluessel;
    std::uint16_t port = 0;  // 0: a free one
    // The first this many distinct IDs that register count as held by
    // other devices and are refused with "id".
    int belegteIds = 0;
    // How long a helper waits for the host to accept the call.
    std::chrono::milliseconds helferFrist{30'000};
    // Every event as one line (see ereignisse()); none: only kept.
    std::function<void(const std::string&)> ereignis;
  };

  // None when the port cannot be bound or the certificate not loaded.
  static std::unique_ptr<Ersatzrelais> starten(Einstellung e);
  ~Ersatzrelais();
  Ersatzrelais(const Ersatzrelais&) = delete;
  Ersatzrelais& operator=(const Ersatzrelais&) = delete;

  std::uint16_t port() const { return port_; }

  // Neither registration answers nor pongs.
  void stumm(bool an);
  // Every registration is refused with this reason; none: normal rules.
  void ablehnen(std::optional<std::string> grund);
  // Registration answers that are not JSON.
  void kaputt(bool an);
  // Accepts are answered {"ok": false}.
  void annahmeAblehnen(bool an);

  // On every registration connection: close it / send a frame / send bytes.
  int trennen();
  int senden(const json::Objekt& rahmen);
  int sendenRoh(const Daten& bytes);

  // Lines: "da ID", "angemeldet ID", "abgelehnt ID GRUND", "ping ID",
  // "abgemeldet ID", "helfer ID", "ruf ID SITZUNG", "annehmen SITZUNG",
  // "verbunden SITZUNG", "annahme-abgelehnt SITZUNG", "zeit SITZUNG",
  // "ende SITZUNG", "unbekannt ID", "magie", "fremd T".
  std::vector<std::string> ereignisse() const;
  // Waits for a line that begins with `anfang`, counting from line `ab`.
  bool warteAuf(const std::string& anfang, std::chrono::milliseconds zeit, std::size_t ab = 0) const;
  std::size_t anzahl(const std::string& anfang) const;
  // Registrations open right now.
  std::vector<std::string> angemeldet() const;
  // The first frame of the latest registration attempt, as it came.
  json::Objekt letzteAnmeldung() const;

 private:
  struct Registrierung {
    std::shared_ptr<Kanal> kanal;
    std::shared_ptr<std::mutex> schreiben;
    std::string geheim;
  };
  struct Warten;
  struct Faeden;

  explicit Ersatzrelais(Einstellung e);
  void annehmenSchleife();
  void bedienen(std::shared_ptr<Kanal> kanal);
  void registrierung(const std::shared_ptr<Kanal>& kanal, const json::Objekt& da);
  void helfer(const std::shared_ptr<Kanal>& kanal, const json::Objekt& anfrage);
  void annahme(const std::shared_ptr<Kanal>& kanal, const json::Objekt& annahme);
  static void weiterleiten(Kanal& von, Kanal& nach);
  void melden(const std::string& zeile);
  bool anRegistrierung(const Registrierung& r, const Daten& bytes);
  std::vector<Registrierung> alleRegistrierungen() const;

  Einstellung e_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
  Fd sock_;
  std::uint16_t port_ = 0;
  Wecker wecker_;

  mutable std::mutex sperre_;
  mutable std::condition_variable neu_;
  std::vector<std::string> ereignisse_;
  json::Objekt letzteAnmeldung_ = json::Objekt::object();
  bool stumm_ = false, kaputt_ = false, annahmeAblehnen_ = false, beendet_ = false;
  std::optional<std::string> ablehnen_;
  std::map<std::string, std::string> besitzer_;  // ID -> the secret that first registered it
  std::set<std::string> gesehen_, belegt_;
  std::map<std::string, Registrierung> registrierungen_;
  std::map<std::string, std::shared_ptr<Warten>> wartend_;  // session -> waiting helper
  std::uint64_t naechsteSitzung_ = 0;
  std::unique_ptr<Faeden> faeden_;
  Faden annehmer_;
};

}  // namespace vok::test
