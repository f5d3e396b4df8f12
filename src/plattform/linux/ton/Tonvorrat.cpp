#include "plattform/linux/ton/Tonvorrat.h"

#include <algorithm>
#include <limits>

namespace vok::pulse {

Tonvorrat::Tonvorrat(std::size_t kapazitaet, std::size_t fenster, std::size_t rest, std::size_t blende)
    : ring_(std::max<std::size_t>(kapazitaet, 1)),
      fenster_(fenster),
      rest_(rest),
      blende_(blende),
      tiefstand_(std::numeric_limits<std::size_t>::max()) {}

void Tonvorrat::verwerfen(std::size_t n) {
  n = std::min(n, anzahl_);
  if (n == 0) return;
  const std::size_t groesse = ring_.size();
  // The dropped samples are still in the ring (nothing new is written before
  // this returns): the first of them fade out while the new head fades in.
  const std::size_t k = std::min({blende_, n, anzahl_ - n});
  for (std::size_t i = 0; i < k; ++i) {
    const float w = static_cast<float>(i + 1) / static_cast<float>(k + 1);
    const float alt = ring_[(anfang_ + i) % groesse];
    float& neu = ring_[(anfang_ + n + i) % groesse];
    neu = alt + (neu - alt) * w;
  }
  anfang_ = (anfang_ + n) % groesse;
  anzahl_ -= n;
  verworfen_ += n;
}

void Tonvorrat::anhaengen(std::span<const float> proben) {
  if (proben.empty()) return;
  // A window spans the arrivals from its first one up to one that comes after
  // `fenster` samples more; that one closes it and opens the next.
  tiefstand_ = std::min(tiefstand_, anzahl_);
  if (fensterProben_ >= fenster_) {
    if (tiefstand_ > rest_) verwerfen(tiefstand_ - rest_);
    fensterProben_ = 0;
    tiefstand_ = anzahl_;
  }
  fensterProben_ += proben.size();

  const std::size_t kapazitaet = ring_.size();
  // Only the newest `kapazitaet` samples of the piece can stay.
  if (proben.size() > kapazitaet) {
    verworfen_ += proben.size() - kapazitaet;
    proben = proben.last(kapazitaet);
  }
  if (anzahl_ + proben.size() > kapazitaet) {
    const std::size_t behalten = rest_ > proben.size() ? std::min(rest_ - proben.size(), anzahl_) : 0;
    verwerfen(anzahl_ - behalten);
  }
  const std::size_t ende = (anfang_ + anzahl_) % kapazitaet;
  const std::size_t erst = std::min(proben.size(), kapazitaet - ende);
  std::copy_n(proben.begin(), erst, ring_.begin() + static_cast<std::ptrdiff_t>(ende));
  std::copy(proben.begin() + static_cast<std::ptrdiff_t>(erst), proben.end(), ring_.begin());
  anzahl_ += proben.size();
}

std::size_t Tonvorrat::nehmen(float* ziel, std::size_t max) {
  const std::size_t n = std::min(max, anzahl_);
  const std::size_t erst = std::min(n, ring_.size() - anfang_);
  std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(anfang_), erst, ziel);
  std::copy_n(ring_.begin(), n - erst, ziel + erst);
  anfang_ = (anfang_ + n) % ring_.size();
  anzahl_ -= n;
  return n;
}

}  // namespace vok::pulse
