#pragma once
// Files in both directions within one session (kinds 52–56).
//
// Sending: each host file gets the next number and runs on a thread of its
// own ("vok.datei"), at most `Grenzen::ausgehend` at once; further files
// wait in order. Only regular files are sent. Chunks of 256 KiB follow the
// announcement; the end (kind 54) travels behind them on the bulk queue.
//
// Receiving: the helper's file is stored under a free name in the receive
// folder. The final name is reserved at once as an empty placeholder; the
// data goes to a hidden file beside it, which replaces the placeholder only
// when every announced byte has arrived and is on the disk. A cancel, an
// error or the end of the session removes both, so no half file ever looks
// finished. Each incoming file is written on a thread of its own
// (Empfangsdatei), never on the receive thread. At most `Grenzen::eingehend`
// files are received at once; more are refused with kind 56.
//
// Cancelled numbers are kept per direction: the host user's cancel names
// its direction; the helper's kind 56 does not, and cancels what runs under
// that number in either direction.
//
// Threads: anfang/teil/ende/abbruchVomHelfer on the receive thread;
// senden() and abbrechen() from any thread; aufraeumen() by the session
// once its connection is closed (also done by the destructor), which joins
// every sending and writing thread. The lock is never held while sending,
// nor while calling into an incoming file.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Uhr.h"
#include "netz/Verbindung.h"
#include "sitzung/Empfangsdatei.h"
#include "sitzung/SitzungsDienst.h"

namespace vok {

// How many files may be sent and received at once.
struct Dateigrenzen {
  std::size_t ausgehend = 4;
  std::size_t eingehend = 8;
  Empfangsgrenzen empfang{};
};

class Dateien {
 public:
  using Grenzen = Dateigrenzen;
  static constexpr std::size_t stueck = 256 * 1024;
  // Progress reports, alike in both directions.
  static constexpr auto meldeTakt = Empfangsdatei::meldeTakt;

  Dateien(std::shared_ptr<Verbindung> v, std::weak_ptr<SitzungsDienst> dienst, std::string empfangsOrdner,
          Uhr uhr = echteUhr(), Grenzen grenzen = {});
  ~Dateien();
  Dateien(const Dateien&) = delete;
  Dateien& operator=(const Dateien&) = delete;

  // A host file for the helper (the user's choice or kind 55); its number.
  std::int64_t senden(std::string pfad);
  void anfang(const Daten& json);                                              // 52
  void teil(std::uint32_t nr, const std::uint8_t* daten, std::size_t laenge);  // 53
  void ende(const Daten& json);                                                // 54
  void abbruchVomHelfer(const Daten& json);                                    // 56
  // The host user's cancel: kind 56 to the helper, then this direction only.
  void abbrechen(std::int64_t nr, bool eingehend);
  void aufraeumen();

 private:
  struct Auftrag {
    std::int64_t nr;
    std::string pfad;
  };

  void arbeiten(std::stop_token halt);
  void versand(std::int64_t nr, const std::string& pfad, std::stop_token halt);
  bool ausAbgebrochen(std::int64_t nr);
  std::shared_ptr<Empfangsdatei> einHolen(std::int64_t nr);
  // An incoming file has ended: off the list, joined later.
  void einVorbei(std::uint32_t nr, Empfangsdatei* e);
  // Joins the writers of files that have ended: those already returned, or
  // with `alle` every one (a writer may still sit in a slow write).
  void beendeteAbraeumen(bool alle);
  void melden(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand);
  void abbruchSenden(std::int64_t nr);

  const std::shared_ptr<Verbindung> v_;
  const std::weak_ptr<SitzungsDienst> dienst_;
  const std::string empfangsOrdner_;
  const Uhr uhr_;
  const Grenzen grenzen_;

  std::mutex sperre_;  // dateiSperre: everything below
  std::map<std::uint32_t, std::shared_ptr<Empfangsdatei>> empfang_;
  std::vector<std::shared_ptr<Empfangsdatei>> beendet_;
  std::set<std::int64_t> ausAbgebrochen_;
  std::set<std::int64_t> ausOffen_;  // queued or being sent
  std::int64_t naechsteNr_ = 1;
  std::deque<Auftrag> warteschlange_;
  std::list<Faden> faeden_;
  std::size_t laufend_ = 0;
  bool vorbei_ = false;
};

}  // namespace vok
