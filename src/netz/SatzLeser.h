#pragma once
// Records from a stream that arrives in pieces, for a reader that must not
// block (the listener's event loop): bytes go in as they come, whole
// records come out. Plain until a key is set, sealed afterwards (one counter
// per record). A length beyond the limit, a bad length or a record that
// does not open breaks the stream for good, as the blocking reader closes
// its channel then. The buffer never holds more than one record plus a
// header, whatever the peer announces.

#include <cstdint>
#include <optional>
#include <span>

#include "basis/Daten.h"
#include "netz/Satz.h"

namespace vok {

class SatzLeser {
 public:
  // `grenze`: the largest payload taken.
  explicit SatzLeser(std::size_t grenze) : grenze_(grenze) {}

  // How many bytes the reader can take now without holding more than one
  // record; 0 while a whole record waits to be taken or the stream broke.
  std::size_t platz() const;
  // Takes bytes (at most platz()); false once the stream broke.
  bool eingang(std::span<const std::uint8_t> bytes);
  // The next whole record, if one is there.
  std::optional<Nachricht> naechste();
  // Records read from now on are sealed with this key (counter from 0).
  void setzeSchluessel(Daten ein) { schluessel_ = std::move(ein); }
  bool kaputt() const { return kaputt_; }
  // The counter of the next sealed record; bytes after the last record taken.
  std::uint64_t zaehler() const { return zaehler_; }
  Daten rest() && { return std::move(puffer_); }

 private:
  // The whole size of the record at the start of the buffer, once its header
  // is there; breaks the stream on a bad length.
  std::optional<std::size_t> satzGroesse();

  const std::size_t grenze_;
  Daten puffer_;
  std::optional<Daten> schluessel_;
  std::uint64_t zaehler_ = 0;
  bool kaputt_ = false;
};

}  // namespace vok
