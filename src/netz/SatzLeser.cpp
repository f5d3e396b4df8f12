/*
 * Collects stream bytes in one buffer and cuts whole records from its front. A caller asks platz
 * how much to read, hands the bytes to eingang and takes the record with naechste. Once kaputt_ is
 * set, all three refuse further work.
 */
#include "netz/SatzLeser.h"

#include <algorithm>

#include "netz/Netz.h"

namespace vok {

std::optional<std::size_t> SatzLeser::satzGroesse() {
  const std::size_t kopf = schluessel_ ? 4 : 5;
  if (puffer_.size() < kopf) return std::nullopt;
  const std::int64_t l = Netz::le32(puffer_, schluessel_ ? 0 : 1);
  const auto grenze = static_cast<std::int64_t>(grenze_);
  const bool gut =
      schluessel_ ? l >= Satz::siegelKleinste && l <= grenze + Satz::siegelKleinste : l >= 0 && l <= grenze;
  if (!gut) {
    kaputt_ = true;
    return std::nullopt;
  }
  // A plain record with length 10 takes 15 bytes, a sealed one with length 27 takes 31.
  return kopf + static_cast<std::size_t>(l);
}

std::size_t SatzLeser::platz() const {
  if (kaputt_) return 0;
  const std::size_t kopf = schluessel_ ? 4 : 5;
  // An empty plain reader first asks for 5 bytes; if these announce 10 more, the next answer is
  // 10.
  if (puffer_.size() < kopf) return kopf - puffer_.size();
  const std::int64_t l = Netz::le32(puffer_, schluessel_ ? 0 : 1);
  if (l < 0 || l > static_cast<std::int64_t>(grenze_) + Satz::siegelKleinste) return 0;
  const std::size_t ganz = kopf + static_cast<std::size_t>(l);
  return ganz > puffer_.size() ? ganz - puffer_.size() : 0;
}

bool SatzLeser::eingang(std::span<const std::uint8_t> bytes) {
  if (kaputt_) return false;
  puffer_.insert(puffer_.end(), bytes.begin(), bytes.end());
  // Checking the header at once reports a bad length before any of the body is awaited.
  satzGroesse();
  return !kaputt_;
}

std::optional<Nachricht> SatzLeser::naechste() {
  if (kaputt_) return std::nullopt;
  const auto groesse = satzGroesse();
  if (!groesse || puffer_.size() < *groesse) return std::nullopt;
  Nachricht n;
  if (!schluessel_) {
    n.art = static_cast<Art>(puffer_[0]);
    n.inhalt.assign(puffer_.begin() + 5, puffer_.begin() + static_cast<std::ptrdiff_t>(*groesse));
  } else {
    // The length field is no part of what was sealed, so the box starts behind its 4 bytes.
    auto klar = Satz::oeffnen(*schluessel_, zaehler_,
                              std::span<const std::uint8_t>(puffer_).subspan(4, *groesse - 4));
    if (!klar || klar->empty()) {
      kaputt_ = true;
      return std::nullopt;
    }
    ++zaehler_;
    n.art = static_cast<Art>(klar->front());
    n.inhalt.assign(klar->begin() + 1, klar->end());
  }
  puffer_.erase(puffer_.begin(), puffer_.begin() + static_cast<std::ptrdiff_t>(*groesse));
  return n;
}

}  // namespace vok
