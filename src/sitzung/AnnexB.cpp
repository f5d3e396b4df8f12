/*
 * Splits H.264 data into NAL units and frames them again, so the two reading functions and the two
 * appending ones can be combined to convert either way. The units are views into the input, not
 * copies: the input must outlive them and must not be reallocated meanwhile.
 */
#include "sitzung/AnnexB.h"

namespace vok::annexb {

std::vector<Einheit> ausLaengen(std::span<const std::uint8_t> block) {
  std::vector<Einheit> einheiten;
  std::size_t pos = 0;
  // `pos` never passes the end, so the subtraction cannot wrap. 00 00 00 02 65 88 yields one unit,
  // 65 88.
  while (block.size() - pos >= 4) {
    const std::size_t laenge = (std::size_t{block[pos]} << 24) | (std::size_t{block[pos + 1]} << 16) |
                               (std::size_t{block[pos + 2]} << 8) | std::size_t{block[pos + 3]};
    if (laenge == 0) break;
    // Compared against what is left, so a huge length cannot overflow.
    if (laenge > block.size() - pos - 4) break;
    einheiten.push_back(block.subspan(pos + 4, laenge));
    pos += 4 + laenge;
  }
  return einheiten;
}

std::vector<Einheit> ausStartcodes(std::span<const std::uint8_t> strom) {
  std::vector<Einheit> einheiten;
  const std::size_t n = strom.size();
  std::size_t anfang = 0;
  bool inEinheit = false;  // bytes before the first start code are not a unit
  auto abschliessen = [&](std::size_t ende) {
    if (!inEinheit) return;
    while (ende > anfang && strom[ende - 1] == 0) --ende;
    if (ende > anfang) einheiten.push_back(strom.subspan(anfang, ende - anfang));
  };
  std::size_t i = 0;
  while (i + 3 <= n) {
    // In 00 00 00 01 65 00 00 01 41 the matches are at 1 and 5, giving the units 65 and 41.
    if (strom[i] == 0 && strom[i + 1] == 0 && strom[i + 2] == 1) {
      abschliessen(i);
      i += 3;
      anfang = i;
      inEinheit = true;
    } else {
      ++i;
    }
  }
  abschliessen(n);
  return einheiten;
}

void mitLaengeAnhaengen(Daten& ziel, Einheit e) {
  // The length field has 32 bits, so a unit must be smaller than 4 GiB.
  const auto n = static_cast<std::uint32_t>(e.size());
  ziel.push_back(static_cast<std::uint8_t>(n >> 24));
  ziel.push_back(static_cast<std::uint8_t>(n >> 16));
  ziel.push_back(static_cast<std::uint8_t>(n >> 8));
  ziel.push_back(static_cast<std::uint8_t>(n));
  ziel.insert(ziel.end(), e.begin(), e.end());
}

void mitStartcodeAnhaengen(Daten& ziel, Einheit e) {
  static constexpr std::uint8_t startcode[] = {0, 0, 0, 1};
  ziel.insert(ziel.end(), std::begin(startcode), std::end(startcode));
  ziel.insert(ziel.end(), e.begin(), e.end());
}

}  // namespace vok::annexb
