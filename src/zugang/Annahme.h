#pragma once
// Accepting one helper connection, whether it came from the home-network
// listener or through the relay: the handshake, the consent question (unless
// the fixed password or a cloud identity was used), the screen permission
// check, the one session slot, and the session itself.
//
// Lifecycle: owned by the service, which destroys every source of
// connections (listener, relay) before this object, so no connection thread
// outlives it. anhalten() declines pending questions and ends the session.
// Threads: bedienen() on the connection's own thread, for the whole session;
// antworten(), sitzungBeenden() and sitzungLaeuft() from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/FestesPasswort.h"
#include "netz/Fehlversuche.h"
#include "netz/Verbindung.h"
#include "plattform/Plattform.h"
#include "sitzung/SitzungsDienst.h"
#include "zugang/AnnahmeDienst.h"
#include "zugang/Rueckfrage.h"

namespace vok {

class Sitzung;

class Annahme {
 public:
  // `fragefrist`: how long a consent question waits for an answer.
  Annahme(Plattform& plattform, FestesPasswort& fest, AnnahmeDienst& dienst,
          std::weak_ptr<SitzungsDienst> sitzungsDienst,
          std::chrono::milliseconds fragefrist = Rueckfrage::frist);
  ~Annahme();
  Annahme(const Annahme&) = delete;
  Annahme& operator=(const Annahme&) = delete;

  // Returns when the helper was refused or the session has ended.
  void bedienen(const std::shared_ptr<Verbindung>& v);
  // The user's answer to question `nummer` (none: the pending one); false
  // when it is no longer pending.
  bool antworten(bool ja, std::optional<std::uint64_t> nummer = std::nullopt) {
    return rueckfrage_.antworten(ja, nummer);
  }
  // Queues one message to the running session's helper; false without a session.
  bool anSitzungSenden(Art art, Daten inhalt);
  // The running session, if any, held for the caller's use.
  std::shared_ptr<Sitzung> sitzung() const;
  // Ends the running session, if any: kind 40, then close.
  void sitzungBeenden();
  bool sitzungLaeuft() const;
  void anhalten();

  Fehlversuche& fehler() { return fehler_; }

  // The chat text for a helper allowed while screen capture is not permitted.
  static std::string ohneFreigabeText();

 private:
  Plattform& plattform_;
  FestesPasswort& fest_;
  AnnahmeDienst& dienst_;
  std::weak_ptr<SitzungsDienst> sitzungsDienst_;
  Rueckfrage rueckfrage_;
  Fehlversuche fehler_;
  mutable std::mutex sitzungSperre_;
  std::shared_ptr<Sitzung> sitzung_;
};

}  // namespace vok
