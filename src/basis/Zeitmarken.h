#pragma once
// Marks along the picture path, for the latency benchmark that lines them up
// with what the helper sees: where between a helper's input and the picture
// that shows it the time goes.
//
// Off unless VOK_ZEITMARKEN names a file when einrichten() runs; then the
// first `platz` marks are kept in memory (no lock and no allocation per mark)
// and schreiben() writes them to that file, one "stufe nanoseconds" line
// each (steady clock, which is the same for every process on the machine).
// Off, a mark costs one relaxed load.
//
// Threads: setzen() from any thread; einrichten() once before the threads
// that mark start; schreiben() once at the end.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vok::zeitmarken {

enum class Stufe : std::uint8_t {
  eingabe,      // a pointer message from the helper read
  eingespeist,  // the pointer moved on the desktop
  geweckt,      // the waiting capture woken by the desktop
  lesen,        // the capture starts reading the screen
  gelesen,      // the read is done
  kodiert,      // the picture is coded (JPEG) or converted for the encoder
  abgeholt,     // the sender took the picture (and coded it, for H.264)
  gesendet,     // the picture's record is written to the socket
};

inline constexpr std::size_t platz = 1 << 16;

std::string_view name(Stufe s);
void einrichten();
void setzen(Stufe s) noexcept;
void schreiben();

}  // namespace vok::zeitmarken
