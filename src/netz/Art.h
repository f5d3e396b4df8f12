#pragma once
// Every kind of message of the protocol, named once. A record carries its
// kind as one byte (`art`); a byte that names no kind here is still a valid
// Art value (peers may send anything) and is ignored where it arrives.
//
// The queue a kind travels on is decided here and nowhere else: pictures,
// folder listings and file data go to the bulk queue behind everything else.
// A file's end travels there too, behind the file's last data.

#include <cstdint>
#include <string_view>

namespace vok {

enum class Art : std::uint8_t {
  hallo = 1,           // host → helper: 16 random bytes, then JSON (handshake)
  anmeldung = 2,       // helper → host: JSON login (handshake)
  antwort = 3,         // host → helper: JSON acceptance or refusal
  jpeg = 10,           // host → helper: one JPEG picture
  bildOk = 11,         // helper → host: a picture arrived (flow control)
  video = 12,          // host → helper: flag, width, height, one H.264 picture
  keyAnfrage = 13,     // helper → host: asks for a key frame
  maus = 20,           // helper → host: x, y, action, wheel delta
  taste = 21,          // helper → host: key code, down flag
  einstellungen = 22,  // helper → host: JSON settings
  fenster = 23,        // helper → host: command for the host's own window
  videoAus = 24,       // host → helper: H.264 is not possible, JPEG follows
  schluessel = 25,     // helper → host: public key of the key exchange (handshake)
  chat = 30,           // both: chat text
  ende = 40,           // both: end of the session
  ordner = 50,         // helper → host: folder path to list
  ordnerListe = 51,    // host → helper: JSON folder listing
  dateiAnfang = 52,    // both: JSON, a file begins
  dateiTeil = 53,      // both: transfer number, then file bytes
  dateiEnde = 54,      // both: JSON, the file is complete
  dateiHolen = 55,     // helper → host: path of a host file to send
  dateiAbbruch = 56,   // both: JSON, the transfer is cancelled
  ton = 60,            // both: 16 kHz mono audio
  mikro = 61,          // both: JSON microphone state / helper speaking
  ablage = 70,         // both: clipboard text
  ping = 80,           // helper → host: any payload
  pong = 81,           // host → helper: the ping's payload
};

enum class Schlange { vorrang, normal };

constexpr Schlange schlange(Art a) {
  switch (a) {
    case Art::jpeg:
    case Art::video:
    case Art::ordnerListe:
    case Art::dateiTeil:
    case Art::dateiEnde:
      return Schlange::normal;
    default:
      return Schlange::vorrang;
  }
}

constexpr bool istBild(Art a) {
  return a == Art::jpeg || a == Art::video;
}

constexpr std::uint8_t byte(Art a) {
  return static_cast<std::uint8_t>(a);
}

}  // namespace vok
