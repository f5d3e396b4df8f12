#pragma once
// 16 kHz mono 16-bit PCM in RIFF/WAVE files for vok-helfer's sound options,
// read and written as streams, so a named pipe serves as well as a file.
//
// WavQuelle reads the header once (chunks before "data" are skipped, at most
// `kopfGrenze` bytes in all) and then gives the samples as the file yields
// them, up to the data chunk's size; a size of 0xFFFFFFFF, or one beyond the
// end, means up to the end. WavZiel writes a header that claims the largest
// sizes (a reader of the stream reads to its end); schliessen() puts the true
// sizes in where the file can seek.
// Threads: each object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "basis/Ergebnis.h"
#include "basis/Fd.h"

namespace vok {

constexpr int wavRate = 16000;

// Reads exactly n bytes into the buffer; false at the end or on an error.
using GenauLesen = std::function<bool(std::uint8_t*, std::size_t)>;

// Checks a header up to the first data byte; the data chunk's size, or a
// reason for the terminal ("kein RIFF/WAVE", "nur PCM mit 16 Bit, mono,
// 16000 Hz", "Kopf zu gross", "Kopf unvollstaendig").
Ergebnis<std::uint32_t> wavKopfLesen(const GenauLesen& lesen);

class WavQuelle {
 public:
  static constexpr std::size_t kopfGrenze = 1 << 20;

  static Ergebnis<std::unique_ptr<WavQuelle>> oeffnen(const std::string& pfad);

  // For poll(): readable when lesen() will not block.
  int fd() const { return fd_.get(); }
  // Up to `max` bytes of samples; 0 at the end of the data or on an error.
  std::size_t lesen(std::uint8_t* ziel, std::size_t max);

 private:
  WavQuelle(Fd fd, std::uint32_t groesse) : fd_(std::move(fd)), rest_(groesse) {}
  Fd fd_;
  std::uint64_t rest_;
};

class WavZiel {
 public:
  static Ergebnis<std::unique_ptr<WavZiel>> oeffnen(const std::string& pfad);
  ~WavZiel();
  WavZiel(const WavZiel&) = delete;
  WavZiel& operator=(const WavZiel&) = delete;

  // Appends 16-bit little-endian samples (an odd last byte is left out);
  // false once writing failed (nothing more is written then).
  bool schreiben(std::span<const std::uint8_t> proben);
  std::uint64_t bytes() const { return bytes_; }
  void schliessen();

 private:
  explicit WavZiel(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
  std::uint64_t bytes_ = 0;
  bool kaputt_ = false;
};

}  // namespace vok
