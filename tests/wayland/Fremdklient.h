#pragma once
// Another program on the compositor that uses the data-control protocol
// itself: owns the selection and serves it in one of several ways (well,
// not at all, without end), or asks the owner for data and never reads it.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basis/Fd.h"
#include "plattform/linux/wayland/WlGriffe.h"

namespace vok::test {

class Fremdklient {
 public:
  enum class Art {
    daten,   // writes the bytes and closes
    stumm,   // keeps the pipe open and writes nothing
    endlos,  // writes the bytes and keeps the pipe open
    flut,    // writes the bytes again and again until the reader closes
  };

  explicit Fremdklient(const std::string& anzeige);
  ~Fremdklient();
  Fremdklient(const Fremdklient&) = delete;
  Fremdklient& operator=(const Fremdklient&) = delete;

  bool ok() const { return ok_; }
  // Takes the selection with these types; returns after the compositor
  // confirmed it (a round trip).
  bool besitzen(Art art, std::string daten, std::vector<std::string> typen);
  // The read end of a pipe the current owner is asked to fill with `typ`;
  // invalid when there is no selection.
  Fd anfordern(const std::string& typ);
  // The same into any descriptor (a file, say); false when there is no selection.
  bool anfordernNach(const std::string& typ, int ziel);

 private:
  void schleife();
  void senden(const char* mime, int fd);
  bool rundreise();

  wl::Anzeige anzeige_;
  wl::Register register_;
  wl::Sitz sitz_;
  wl::Kontrolle kontrolle_;
  wl::Kontrollgeraet geraet_;
  bool ok_ = false;

  std::mutex sperre_;
  wl::Datenquelle quelle_;
  wl::Datenangebot angebot_;
  Art art_ = Art::daten;
  std::string daten_;
  std::list<Fd> offen_;            // pipes held open by stumm and endlos
  std::list<std::thread> fluten_;  // writers of flut
  std::atomic<bool> ende_{false};
  std::thread faden_;
};

}  // namespace vok::test
