#pragma once
// The helper's side of a running session: receives pictures (acknowledging
// them when asked to), chat, clipboard text, pongs, the host's microphone
// audio and state on a thread of its own, and sends settings, pointer and
// key input, clipboard text, audio, pings and the end of the session.
//
// Lifecycle: made on an accepted HelferSitzung's connection; the receive
// thread "vok.helferempf" starts in the constructor and is joined by the
// destructor (which closes the connection).
// Threads: the senders and the figures may be used from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basis/Faden.h"
#include "basis/Json.h"
#include "netz/Verbindung.h"

namespace vok {

class HelferKlient {
 public:
  using Uhr = std::chrono::steady_clock;

  struct Bild {
    Art art{};  // Art::jpeg or Art::video
    Daten inhalt;
    int breite = 0, hoehe = 0;  // from the JPEG header or the kind-12 labels
    bool schluessel = false;    // kind 12: key frame
    Uhr::time_point zeit;
  };

  struct Zahlen {
    int bilder = 0;
    int jpeg = 0, h264 = 0, schluessel = 0;
    std::int64_t bytes = 0;
    int pongs = 0;
    double pongMittelMs = 0, pongMaxMs = 0;
    bool videoAbgelehnt = false;  // kind 24 arrived
    std::int64_t tonProben = 0;   // samples of the host's microphone (kind 60)
    int mikroMeldungen = 0;       // the host's kind-61 messages
    std::optional<bool> mikro;    // the state the host reported last
  };

  // Called on the receive thread. Given to the constructor they are in place
  // before the first record is read, so nothing the host sends at once goes
  // past them (the setters below replace them later).
  struct Rueckrufe {
    std::function<void(const Bild&)> bild;
    std::function<void(const Daten&)> ton;
    std::function<void(bool an)> mikro;
    std::function<bool(Art, const Daten&)> nachricht;
  };

  explicit HelferKlient(std::shared_ptr<Verbindung> v, bool bildOk = true, Rueckrufe r = {});
  ~HelferKlient();
  HelferKlient(const HelferKlient&) = delete;
  HelferKlient& operator=(const HelferKlient&) = delete;

  bool einstellungen(const json::Objekt& o);
  // x, y: 0..65535 across the streamed display; art 0..7.
  bool maus(int x, int y, int art, int delta = 0);
  bool taste(int vk, bool runter);
  bool ablage(const std::string& text);
  bool chat(const std::string& text);
  bool ping();
  // Kind 60: 16-bit little-endian samples, 16 kHz mono.
  bool ton(Daten proben);
  // Kind 61: the helper speaks (its microphone is on) or not.
  bool spricht(bool an);
  bool schluesselAnfordern();
  // Kind 40, then close.
  void ende();

  bool offen() const { return v_->offen(); }
  Zahlen zahlen() const;
  std::optional<Bild> letztesBild() const;
  std::vector<std::string> ablagen() const;
  std::vector<std::string> chats() const;

  // Waits until `fertig` holds for the state or the time is up; true when it held.
  bool warten(const std::function<bool(const HelferKlient&)>& fertig, std::chrono::milliseconds zeit);
  // Replace a callback of the running client: every picture (e.g. to write
  // it to disk), each kind-60 piece, each microphone state the host reports,
  // and every other record first (true when it took it).
  void beiBild(std::function<void(const Bild&)> f);
  void beiTon(std::function<void(const Daten&)> f);
  void beiMikro(std::function<void(bool an)> f);
  void beiNachricht(std::function<bool(Art, const Daten&)> f);

  // Width and height from a JPEG's frame header; none when there is none.
  static std::optional<std::pair<int, int>> jpegGroesse(const Daten& jpeg);

 private:
  void empfangen();

  std::shared_ptr<Verbindung> v_;
  const bool bildOk_;
  mutable std::mutex sperre_;
  std::condition_variable signal_;
  Zahlen zahlen_;
  std::optional<Bild> letztes_;
  std::vector<std::string> ablagen_, chats_;
  std::vector<Uhr::time_point> pingZeiten_;
  std::function<void(const Bild&)> beiBild_;
  std::function<void(const Daten&)> beiTon_;
  std::function<void(bool)> beiMikro_;
  std::function<bool(Art, const Daten&)> beiNachricht_;
  Faden empfang_;
};

// Finds a host by its ID in the home network: sends "VOKR-SUCHE|<id>" to
// `ziel` (a broadcast or unicast IPv4 address) and waits for the answer.
struct Fund {
  std::string adresse;  // the answering host's address
  std::uint16_t port = 0;
  std::string name;
};
std::optional<Fund> hostSuchen(const std::string& id, const std::string& ziel, std::uint16_t udpPort,
                               std::chrono::milliseconds zeit);

}  // namespace vok
