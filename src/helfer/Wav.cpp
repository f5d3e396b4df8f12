/*
 * Reads and writes sound as RIFF/WAVE without seeking while samples flow. For input, oeffnen()
 * walks the chunks up to "data" through wavKopfLesen(), and the size found there becomes the
 * number of bytes lesen() may still give out. For output, oeffnen() writes a 44-byte header with
 * provisional sizes, schreiben() counts what it appends, and schliessen(), which the destructor
 * also calls, uses that count to correct the header. Numbers are put together byte by byte, so the
 * machine's byte order does not matter.
 */
#include "helfer/Wav.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vok {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void setze32(std::uint8_t* p, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

bool gleich(const std::uint8_t* p, const char* kennung) {
  return std::memcmp(p, kennung, 4) == 0;
}

bool allesSchreiben(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // A pipe may take only part of the bytes, so the rest is offered again. Interruption by a
    // signal is no failure.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

Ergebnis<std::uint32_t> wavKopfLesen(const GenauLesen& lesen) {
  const Grund unvollstaendig{"Kopf unvollstaendig"};
  std::uint8_t riff[12];
  if (!lesen(riff, sizeof riff)) return unvollstaendig;
  if (!gleich(riff, "RIFF") || !gleich(riff + 8, "WAVE")) return Grund{"kein RIFF/WAVE"};
  std::size_t gelesen = sizeof riff;
  bool format = false;
  std::vector<std::uint8_t> inhalt;
  for (;;) {
    std::uint8_t kopf[8];
    if (!lesen(kopf, sizeof kopf)) return unvollstaendig;
    gelesen += sizeof kopf;
    const std::uint32_t groesse = le32(kopf + 4);
    // Nothing beyond the 8-byte chunk header has been read at this point, so the source stands
    // exactly at the first sample.
    if (gleich(kopf, "data")) {
      if (!format) return Grund{"Format fehlt vor den Daten"};
      return groesse;
    }
    // Chunks are padded to an even size.
    const std::uint64_t mitFuellung = std::uint64_t(groesse) + (groesse & 1);
    // This comes before the buffer grows, so a claimed size of 4 GB ends here and not in an
    // allocation. The sum needs 64 bits: 0xFFFFFFFF plus its padding byte would wrap to 0 in 32.
    if (gelesen + mitFuellung > WavQuelle::kopfGrenze) return Grund{"Kopf zu gross"};
    inhalt.resize(static_cast<std::size_t>(mitFuellung));
    if (!inhalt.empty() && !lesen(inhalt.data(), inhalt.size())) return unvollstaendig;
    gelesen += inhalt.size();
    if (!gleich(kopf, "fmt ")) continue;
    // The fields read below reach up to byte 15.
    if (groesse < 16) return Grund{"Kopf unvollstaendig"};
    std::uint16_t art = le16(inhalt.data());
    // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format's first two bytes.
    if (art == 0xFFFE && groesse >= 40) art = le16(inhalt.data() + 24);
    const std::uint16_t kanaele = le16(inhalt.data() + 2);
    const std::uint32_t rate = le32(inhalt.data() + 4);
    const std::uint16_t bits = le16(inhalt.data() + 14);
    if (art != 1 || kanaele != 1 || rate != wavRate || bits != 16)
      return Grund{"nur PCM mit 16 Bit, mono, 16000 Hz"};
    format = true;
  }
}

Ergebnis<std::unique_ptr<WavQuelle>> WavQuelle::oeffnen(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.gueltig()) return Grund{std::strerror(errno)};
  auto groesse = wavKopfLesen([&fd](std::uint8_t* ziel, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::read(fd.get(), ziel, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ziel += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  });
  if (!groesse) return Grund{groesse.grund()};
  // The constructor is private, so std::make_unique can't be used.
  return std::unique_ptr<WavQuelle>(new WavQuelle(std::move(fd), *groesse));
}

std::size_t WavQuelle::lesen(std::uint8_t* ziel, std::size_t max) {
  // 0xFFFFFFFF is what a stream writes when it does not know its length.
  const bool offen = rest_ == 0xFFFFFFFFu;
  // A known size keeps chunks behind the samples from being played as sound: with 100 bytes left
  // and room for 2730, only 100 are read.
  const std::size_t n = offen ? max : static_cast<std::size_t>(std::min<std::uint64_t>(max, rest_));
  if (n == 0) return 0;
  for (;;) {
    const ssize_t r = ::read(fd_.get(), ziel, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // This also settles a source of unknown length: it no longer counts as open, and later calls
      // return 0 without reading.
      rest_ = 0;
      return 0;
    }
    if (!offen) rest_ -= static_cast<std::uint64_t>(r);
    return static_cast<std::size_t>(r);
  }
}

Ergebnis<std::unique_ptr<WavZiel>> WavZiel::oeffnen(const std::string& pfad) {
  Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.gueltig()) return Grund{std::strerror(errno)};
  std::uint8_t kopf[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                           ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0,   0,   0,   0,   0,   0,
                           0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
  setze32(kopf + 4, 0xFFFFFFFFu);
  setze32(kopf + 24, wavRate);
  setze32(kopf + 28, wavRate * 2);
  setze32(kopf + 40, 0xFFFFFFFFu);
  if (!allesSchreiben(fd.get(), kopf, sizeof kopf)) return Grund{std::strerror(errno)};
  return std::unique_ptr<WavZiel>(new WavZiel(std::move(fd)));
}

WavZiel::~WavZiel() {
  schliessen();
}

bool WavZiel::schreiben(std::span<const std::uint8_t> proben) {
  if (kaputt_ || !fd_.gueltig()) return false;
  const std::size_t n = proben.size() & ~std::size_t{1};
  if (!allesSchreiben(fd_.get(), proben.data(), n)) {
    // Some of these bytes may already be in the file. They stay uncounted, so the sizes set on
    // closing cover complete calls only.
    kaputt_ = true;
    return false;
  }
  bytes_ += n;
  return true;
}

void WavZiel::schliessen() {
  if (!fd_.gueltig()) return;
  struct stat st {};
  // A pipe keeps the sizes of a stream; a file gets its true ones.
  if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && bytes_ <= 0xFFFFFFFFu - 36) {
    std::uint8_t w[4];
    // The RIFF size leaves out its own first 8 bytes, so 36 of the 44 header bytes count: 32000
    // bytes of sound give 32036 at offset 4 and 32000 at offset 40.
    setze32(w, static_cast<std::uint32_t>(36 + bytes_));
    if (::pwrite(fd_.get(), w, 4, 4) == 4) {
      setze32(w, static_cast<std::uint32_t>(bytes_));
      (void)::pwrite(fd_.get(), w, 4, 40);
    }
  }
  // The empty Fd makes a second call, such as the destructor's after an explicit one, return at
  // the top.
  fd_ = Fd();
}

}  // namespace vok
