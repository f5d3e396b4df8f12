#pragma once
// A message connection on a started Kanal: records of a kind byte and a
// payload, plain until verschluesseln() and then sealed with AES-256-GCM
// (one key and one counter nonce per direction).
//
// Sending: senden() only queues, on the queue the catalogue (netz/Art.h)
// gives the kind; the priority queue always goes first. One sender thread ("vok.senden"),
// started by the first senden(), writes the queued records; it ends as soon as
// the channel is closed. Each record captures the outgoing key at the moment
// it is queued. Kind 53 waits while more than 1,000,000 bytes are queued.
//
// Threads: any number of threads may call senden(), wartendeBilder(),
// messwerte() and schliessen(); lesen() and verschluesseln() belong to the one
// reading thread. No lock is held while a record is written to the network.
// The destructor closes the channel and joins the sender thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "netz/Kanal.h"
#include "netz/Satz.h"

namespace vok {

struct Messwerte {
  int pongs = 0;
  int pongMittelMs = 0;
  int pongMaxMs = 0;
  int schlange = 0;
  int schlangeKB = 0;
  int jetzt = 0;
};

class Verbindung : public std::enable_shared_from_this<Verbindung> {
 public:
  static constexpr std::size_t dateiGrenze = 1'000'000;

  Verbindung(std::shared_ptr<Kanal> kanal, bool ueberServer);
  ~Verbindung();
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;

  // Records queued from now on are sealed with aus; the next read expects a
  // record sealed with ein. The incoming counter continues at `gelesen`
  // (records another reader already opened with ein, as the listener's
  // handshake does); the outgoing one is not touched.
  void verschluesseln(const Daten& aus, const Daten& ein, std::uint64_t gelesen = 0);
  // True when queued; false on a closed channel (also when it closes while a
  // kind-53 record waits for room), and for bulk kinds once schliessen() has
  // begun.
  bool senden(Art art, Daten inhalt);
  // The next record, or nothing when the channel failed, timed out or a record
  // was malformed (the channel is closed then).
  // `grenze` and `bis`: see Satz::lesen.
  std::optional<Nachricht> lesen(std::optional<Kanal::Dauer> zeit, std::int64_t grenze = Satz::klarGroesste,
                                 std::optional<std::chrono::steady_clock::time_point> bis = std::nullopt);
  // Gives queued control records up to 0.5 s to leave (bulk records are
  // dropped at once and no more are taken), then closes the channel. Idempotent.
  void schliessen();
  bool offen() const;
  bool ueberServer() const { return ueberServer_; }
  // Nothing queued and nothing being written.
  bool ausgeschrieben();
  // Pictures (kinds 10, 12) queued, plus one while a picture is being written.
  int wartendeBilder();
  // Statistics since the last call; resets them.
  Messwerte messwerte();
  // Called on the sender thread each time a picture has left the queue and
  // been written (or failed), so a producer waiting for room can go on.
  void setzeBildMelder(std::function<void()> melder);

 private:
  struct Kern;
  static void senderSchleife(const std::shared_ptr<Kern>& kern);

  const bool ueberServer_;
  // Shared with the sender thread, which therefore never keeps this object alive.
  std::shared_ptr<Kern> kern_;
  // Started by the first senden() under the Kern's lock; joined by the destructor.
  Faden sender_;
  // Reading side, touched only by the reading thread.
  std::optional<Daten> kEin_;
  std::uint64_t zEin_ = 0;
};

}  // namespace vok
