#pragma once
// One incoming file on its way to the disk. The receive thread hands the
// chunks over; the file's own thread ("vok.datei") writes them in order, so
// a slow or throttled disk never holds up pings, acknowledgements and input
// behind a write.
//
// The files: the final name is an empty placeholder reserved by the caller;
// the data goes to a hidden file beside it, which replaces the placeholder
// only once every announced byte is written and on the disk. However the
// file ends otherwise (cancel, error, session end), both are removed.
//
// Back-pressure: the queue holds at most `puffer` bytes. A chunk that does
// not fit waits until the writer has taken one off (one write's time); when
// the disk takes nothing for `geduld`, the transfer fails instead of holding
// the receive thread any longer. Nothing is dropped or reordered.
//
// Threads: schreiben() and abschliessen() on the receive thread;
// beenden() from any thread, the first end wins (a finished file is not
// undone by a late cancel). The callbacks run on whichever thread ends the
// file, the writer's included, with no lock of this object held. The owner
// destroys the object only after it has ended; the destructor joins the
// writer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "basis/Fd.h"
#include "basis/Uhr.h"

namespace vok {

// How much an incoming file may hold in memory, and how long the receive
// thread waits for room before the file fails.
struct Empfangsgrenzen {
  std::size_t puffer = 16 << 20;
  std::chrono::milliseconds geduld{15'000};
};

class Empfangsdatei {
 public:
  using Grenzen = Empfangsgrenzen;
  struct Rueckrufe {
    // Bytes on the disk, and the final state once ("fertig", "fehler",
    // "abgebrochen").
    std::function<void(std::int64_t fertig, std::optional<std::string> zustand)> melden;
    // Kind 56 to the helper.
    std::function<void()> abbruchSenden;
    // The file has ended: the owner takes it off its list.
    std::function<void(Empfangsdatei*)> vorbei;
  };
  static constexpr std::chrono::milliseconds meldeTakt{250};
  // Write-back is started every 8 MiB, so dirty pages never pile up until
  // the kernel throttles the writer for a long stretch at once.
  static constexpr std::int64_t anstossen = 8 << 20;

  // `ordner` holds the placeholder `name` and the open hidden file `teilName`.
  Empfangsdatei(Fd ordner, std::string ordnerPfad, std::string name, Fd datei, std::string teilName,
                std::int64_t groesse, Rueckrufe rueckrufe, Uhr uhr = echteUhr(), Grenzen grenzen = {});
  ~Empfangsdatei();
  Empfangsdatei(const Empfangsdatei&) = delete;
  Empfangsdatei& operator=(const Empfangsdatei&) = delete;

  // Starts the writer; false when no thread could be made (the files are
  // then removed, nothing is reported).
  bool starten();

  // Queues the next bytes; false when the file has ended (also when these
  // bytes end it: more than announced, or a disk that takes nothing).
  bool schreiben(const std::uint8_t* daten, std::size_t laenge);
  // Kind 54: the writer completes the file behind the queued bytes.
  void abschliessen();
  // Ends the file now unless it has already ended: queue dropped, files
  // removed, `zustand` reported, kind 56 when `helferMelden`, `grund` logged.
  void beenden(const std::string& zustand, const std::string& grund, bool helferMelden);
  // The session ends: a file whose end (kind 54) has arrived is complete,
  // so the writer finishes it (at most the queue's bytes); any other is
  // partial and goes ("abgebrochen").
  void sitzungEnde();

  const std::string& name() const { return name_; }
  // The writer has returned: destroying the object does not wait.
  bool fertig() const { return faden_.fertig(); }
  // Waits until the writer has returned, so nothing it reports can come
  // after this (at most one write's time once the file has ended).
  void abwarten();

 private:
  struct Posten {
    Daten daten;
    bool ende = false;
  };

  void arbeiten(std::stop_token halt);
  void vollenden(std::int64_t geschrieben);
  void entfernen();

  const Fd ordner_;
  const std::string ordnerPfad_;
  const std::string name_;
  const Fd datei_;
  const std::string teilName_;
  const std::int64_t groesse_;
  const Rueckrufe rueckrufe_;
  const Uhr uhr_;
  const Grenzen grenzen_;

  std::mutex sperre_;  // everything below
  std::condition_variable arbeit_;
  std::condition_variable raum_;
  std::deque<Posten> schlange_;
  std::vector<Daten> frei_;  // written buffers, filled again
  std::size_t belegt_ = 0;
  std::int64_t angenommen_ = 0;
  bool vorbei_ = false;
  bool endeDa_ = false;  // kind 54 has arrived
  bool ruhig_ = false;   // the writer has returned (or never ran)
  Faden faden_;
};

}  // namespace vok
