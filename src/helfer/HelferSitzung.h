#pragma once
// The helper's side of a connection to a host: reads the hello, optionally
// agrees keys (kind 25), sends the login (kind 2) and waits for the answer
// (kind 3). After acceptance the object owns the record connection, on which
// session features send and receive further records.
//
// Threads: anmelden() runs on the caller's thread and blocks (up to `zeit`
// per read; the host may wait up to 60 s for the user's consent). Afterwards
// verbindung() follows the Verbindung rules (one reader, many senders).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basis/Json.h"
#include "netz/Kanal.h"
#include "netz/Verbindung.h"

namespace vok {

struct HelferZugang {
  std::string name = "Helfer";
  std::string rechner;
  std::string passwort;
  // A cloud identity token replaces the password proof when not empty.
  std::string ausweis;
  bool schluesseltausch = true;
  // How long the answer to the login may take (a consent question waits up to 60 s).
  Kanal::Dauer zeit = std::chrono::seconds(90);
};

enum class HelferStand { angenommen, abgelehnt, getrennt };

struct HelferAusgang {
  HelferStand stand = HelferStand::getrennt;
  // The refusal word for abgelehnt.
  std::string grund;
  // The host's kind-3 answer (acceptance or refusal).
  json::Objekt antwort = json::Objekt::object();
  // Chat lines that came before the answer (a refusal's explanation).
  std::vector<std::string> chats;
};

class HelferSitzung {
 public:
  static constexpr std::uint16_t heimnetzPort = 47810;

  // Wraps a started channel.
  explicit HelferSitzung(std::shared_ptr<Kanal> kanal);
  ~HelferSitzung();
  HelferSitzung(const HelferSitzung&) = delete;
  HelferSitzung& operator=(const HelferSitzung&) = delete;

  // Plain TCP to host and port, started within 12 s; nothing when unreachable.
  static std::unique_ptr<HelferSitzung> verbinden(const std::string& host, std::uint16_t port);

  HelferAusgang anmelden(const HelferZugang& zugang);

  // The hello's JSON part and its random bytes, once anmelden() has read them.
  const json::Objekt& hallo() const { return hallo_; }
  bool verschluesselt() const { return verschluesselt_; }
  const std::shared_ptr<Verbindung>& verbindung() const { return verbindung_; }
  // Sends kind 40 (end of session) and closes.
  void beenden();

 private:
  std::shared_ptr<Verbindung> verbindung_;
  json::Objekt hallo_ = json::Objekt::object();
  bool verschluesselt_ = false;
};

}  // namespace vok
