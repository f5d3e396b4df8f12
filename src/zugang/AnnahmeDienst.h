#pragma once
// What accepting a connection asks of the service. The value getters are
// quick and thread-safe; the reports are called on connection threads and
// hand what the window shows to the main loop.

#include <cstdint>
#include <string>

namespace vok {

class AnnahmeDienst {
 public:
  virtual ~AnnahmeDienst() = default;
  // The current ID, one-time password and access switch.
  virtual std::string aktuelleId() = 0;
  virtual std::string aktuellesPasswort() = 0;
  virtual bool zugangErlaubt() = 0;
  virtual std::string rechnerName() = 0;
  // The consent question `nummer` waits for an answer / is over.
  virtual void anfrageZeigen(std::uint64_t nummer, std::string anzeige) = 0;
  virtual void anfrageVorbei(std::uint64_t nummer) = 0;
  virtual void sitzungBegonnen(std::string anzeige) = 0;
  virtual void sitzungBeendet() = 0;
};

}  // namespace vok
