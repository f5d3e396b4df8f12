#include "sitzung/Empfangsdatei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/Protokoll.h"
#include "basis/Datei.h"

namespace vok {

Empfangsdatei::Empfangsdatei(Fd ordner, std::string ordnerPfad, std::string name, Fd datei,
                             std::string teilName, std::int64_t groesse, Rueckrufe rueckrufe, Uhr uhr,
                             Grenzen grenzen)
    : ordner_(std::move(ordner)),
      ordnerPfad_(std::move(ordnerPfad)),
      name_(std::move(name)),
      datei_(std::move(datei)),
      teilName_(std::move(teilName)),
      groesse_(groesse),
      rueckrufe_(std::move(rueckrufe)),
      uhr_(std::move(uhr)),
      grenzen_(grenzen) {}

Empfangsdatei::~Empfangsdatei() {
  bool offen;
  {
    std::lock_guard l(sperre_);
    offen = !vorbei_;
    vorbei_ = true;
    schlange_.clear();
  }
  arbeit_.notify_all();
  raum_.notify_all();
  faden_.anhalten();
  faden_.warten();
  // An owner that never ended the file still leaves nothing behind.
  if (offen) entfernen();
}

bool Empfangsdatei::starten() {
  const auto arbeit = [this](std::stop_token halt) {
    arbeiten(halt);
    {
      std::lock_guard l(sperre_);
      ruhig_ = true;
    }
    raum_.notify_all();
  };
  if (faden_.starten("vok.datei", arbeit)) return true;
  {
    std::lock_guard l(sperre_);
    vorbei_ = true;
    ruhig_ = true;
  }
  entfernen();
  return false;
}

bool Empfangsdatei::schreiben(const std::uint8_t* daten, std::size_t laenge) {
  std::unique_lock l(sperre_);
  if (vorbei_) return false;
  if (static_cast<std::int64_t>(laenge) > groesse_ - angenommen_) {
    l.unlock();
    beenden("fehler", "mehr Daten als angekündigt", true);
    return false;
  }
  // A chunk larger than the whole buffer still goes in once the queue is empty.
  const bool platz = raum_.wait_for(
      l, grenzen_.geduld, [&] { return vorbei_ || belegt_ == 0 || belegt_ + laenge <= grenzen_.puffer; });
  if (vorbei_) return false;
  if (!platz) {
    l.unlock();
    beenden("fehler", "der Datenträger nimmt nichts mehr an", true);
    return false;
  }
  // A buffer the writer is done with is filled again: a fresh one per
  // chunk would fault in its pages on this thread every time.
  Daten puffer;
  if (!frei_.empty()) {
    puffer = std::move(frei_.back());
    frei_.pop_back();
  }
  puffer.assign(daten, daten + laenge);
  schlange_.push_back({std::move(puffer), false});
  belegt_ += laenge;
  angenommen_ += static_cast<std::int64_t>(laenge);
  l.unlock();
  arbeit_.notify_one();
  return true;
}

void Empfangsdatei::abwarten() {
  std::unique_lock l(sperre_);
  raum_.wait(l, [&] { return ruhig_ || !faden_.laeuft(); });
}

void Empfangsdatei::abschliessen() {
  {
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    endeDa_ = true;
    schlange_.push_back({{}, true});
  }
  arbeit_.notify_one();
}

void Empfangsdatei::sitzungEnde() {
  bool ganz = false;
  {
    std::lock_guard l(sperre_);
    ganz = endeDa_ && !vorbei_;
  }
  // The writer ends the file itself: kept under its name, or failed and removed.
  if (ganz) abwarten();
  beenden("abgebrochen", "", false);
}

void Empfangsdatei::beenden(const std::string& zustand, const std::string& grund, bool helferMelden) {
  std::int64_t fertig;
  {
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    vorbei_ = true;
    schlange_.clear();
    belegt_ = 0;
    fertig = angenommen_;
  }
  arbeit_.notify_all();
  raum_.notify_all();
  // The writer may still be inside a write to the hidden file: unlinking
  // it under that write is harmless, and the writer touches no name again.
  entfernen();
  // Off the owner's list before anyone learns of the end, so the number is
  // free again by then.
  if (rueckrufe_.vorbei) rueckrufe_.vorbei(this);
  if (!grund.empty()) Protokoll::schreiben("Fehler: Datei " + name_ + " nicht empfangen: " + grund);
  if (helferMelden && rueckrufe_.abbruchSenden) rueckrufe_.abbruchSenden();
  if (rueckrufe_.melden) rueckrufe_.melden(fertig, zustand);
}

void Empfangsdatei::entfernen() {
  ::unlinkat(ordner_.get(), teilName_.c_str(), 0);
  // The placeholder goes only while it is still ours: empty and not a link.
  struct stat st {};
  if (::fstatat(ordner_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == 0)
    ::unlinkat(ordner_.get(), name_.c_str(), 0);
}

void Empfangsdatei::arbeiten(std::stop_token halt) {
  std::stop_callback wecken(halt, [this] {
    std::lock_guard l(sperre_);
    arbeit_.notify_all();
  });
  std::int64_t geschrieben = 0;
  std::int64_t angestossen = 0;
  auto gemeldet = uhr_();
  for (;;) {
    Posten p;
    {
      std::unique_lock l(sperre_);
      arbeit_.wait(l, [&] { return vorbei_ || halt.stop_requested() || !schlange_.empty(); });
      if (vorbei_ || halt.stop_requested()) return;
      p = std::move(schlange_.front());
      schlange_.pop_front();
    }
    if (p.ende) {
      vollenden(geschrieben);
      return;
    }
    const std::size_t laenge = p.daten.size();
    const int fehler =
        allesSchreiben(datei_.get(), {reinterpret_cast<const char*>(p.daten.data()), laenge}) ? 0 : errno;
    {
      // The room is freed only once the bytes are written, so the queue
      // bounds what is held in memory.
      std::lock_guard l(sperre_);
      if (!vorbei_) {
        belegt_ -= laenge;
        if (frei_.size() < 4) frei_.push_back(std::move(p.daten));
      }
    }
    raum_.notify_one();
    if (fehler != 0) {
      beenden("fehler", std::strerror(fehler), true);
      return;
    }
    geschrieben += static_cast<std::int64_t>(laenge);
    if (geschrieben - angestossen >= anstossen) {
      ::sync_file_range(datei_.get(), angestossen, geschrieben - angestossen, SYNC_FILE_RANGE_WRITE);
      angestossen = geschrieben;
    }
    if (uhr_() - gemeldet > meldeTakt) {
      gemeldet = uhr_();
      if (rueckrufe_.melden) rueckrufe_.melden(geschrieben, std::nullopt);
    }
  }
}

void Empfangsdatei::vollenden(std::int64_t geschrieben) {
  if (geschrieben != groesse_) {
    beenden("fehler", std::to_string(geschrieben) + " statt " + std::to_string(groesse_) + " Bytes", true);
    return;
  }
  if (::fsync(datei_.get()) != 0) {
    beenden("fehler", std::strerror(errno), true);
    return;
  }
  int fehler = 0;
  {
    // Under the lock: a cancel either comes first and removes both files,
    // or finds the file complete under its name.
    std::lock_guard l(sperre_);
    if (vorbei_) return;
    if (::renameat(ordner_.get(), teilName_.c_str(), ordner_.get(), name_.c_str()) != 0)
      fehler = errno;
    else
      vorbei_ = true;
  }
  if (fehler != 0) {
    beenden("fehler", std::strerror(fehler), true);
    return;
  }
  // The new name must survive a crash too.
  ::fsync(ordner_.get());
  if (rueckrufe_.vorbei) rueckrufe_.vorbei(this);
  Protokoll::schreiben("Datei empfangen: " + ordnerPfad_ + "/" + name_);
  if (rueckrufe_.melden) rueckrufe_.melden(geschrieben, "fertig");
}

}  // namespace vok
