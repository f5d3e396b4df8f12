#pragma once
// The helper's side of files and folder listings: sends its files (kinds
// 52–54), asks for host files (55) and folders (50), stores what the host
// sends into a folder of its own, and hashes every byte either way
// (SHA-256), so a caller can compare the two ends. Each finished
// transfer and each listing becomes one line of the report.
//
// Threads: nachricht() on the client's receive thread; senden() on a thread
// of its own ("vok.helferdatei", one file after the other); the rest from
// any thread. The destructor stops the sending thread.

#include <openssl/evp.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basis/Faden.h"
#include "basis/Fd.h"
#include "netz/Verbindung.h"

namespace vok {

class HelferDateien {
 public:
  HelferDateien(std::shared_ptr<Verbindung> v, std::string ordner,
                std::optional<std::int64_t> abbrechenNach = std::nullopt);
  ~HelferDateien();
  HelferDateien(const HelferDateien&) = delete;
  HelferDateien& operator=(const HelferDateien&) = delete;

  // Queues a local file for the host.
  void senden(std::string pfad);
  void holen(const std::string& hostPfad);
  void ordner(const std::string& hostPfad);
  // A record of kinds 51–56 (true), or the host's chat line that refuses a
  // requested file (noted, false, so the chat sees it too); false for any
  // other record.
  bool nachricht(Art art, const Daten& inhalt);

  // Every transfer asked for or announced has ended, every listing arrived.
  bool fertig() const;
  // The report lines so far ("gesendet …", "empfangen …", "abgebrochen …",
  // "fehler …", "ordner: …").
  std::vector<std::string> zeilen() const;

 private:
  struct Hash {
    Hash();
    void dazu(const std::uint8_t* d, std::size_t n);
    std::string hex();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
  };
  struct Eingang {
    Fd datei;
    std::string pfad;
    std::int64_t groesse = 0, fertig = 0;
    std::unique_ptr<Hash> hash;
  };

  void sendeSchleife(std::stop_token halt);
  void einzeln(std::int64_t nr, const std::string& pfad, std::stop_token halt);
  void zeile(std::string z);
  void abbruchSenden(std::int64_t nr);

  const std::shared_ptr<Verbindung> v_;
  const std::string ordner_;
  const std::optional<std::int64_t> abbrechenNach_;
  mutable std::mutex sperre_;
  std::vector<std::string> zeilen_;
  std::deque<std::pair<std::int64_t, std::string>> auftraege_;
  std::map<std::int64_t, Eingang> eingang_;
  std::map<std::int64_t, bool> abgebrochen_;  // outgoing numbers the host cancelled
  std::int64_t naechsteNr_ = 1;
  int offen_ = 0;      // being sent or received
  int angefragt_ = 0;  // kind 55 sent, no answer yet
  int ordnerOffen_ = 0;
  Faden sender_;
};

}  // namespace vok
