/*
 * Creates outputs and inputs and turns a failed opening into a Grund, with the half-opened object
 * destroyed on the way out.
 */
#include "plattform/linux/ton/PulseTonanlage.h"

#include "plattform/linux/ton/PulseAusgabe.h"
#include "plattform/linux/ton/PulseEingabe.h"

namespace vok {

namespace {

class PulseTonanlage final : public Tonanlage {
 public:
  // Returns while the connection is still being made; a later failure shows only in the output's
  // lage(), whereas eingabe() waits for the result.
  Ergebnis<std::unique_ptr<Tonausgabe>> ausgabe() override {
    auto a = std::make_unique<pulse::PulseAusgabe>();
    if (auto grund = a->oeffnen()) return Grund{*grund};
    return std::unique_ptr<Tonausgabe>(std::move(a));
  }

  Ergebnis<std::unique_ptr<Toneingabe>> eingabe(Lieferung lieferung) override {
    auto e = std::make_unique<pulse::PulseEingabe>(std::move(lieferung));
    if (auto grund = e->oeffnen()) return Grund{*grund};
    return std::unique_ptr<Toneingabe>(std::move(e));
  }
};

}  // namespace

std::unique_ptr<Tonanlage> pulseTonanlage() {
  return std::make_unique<PulseTonanlage>();
}

}  // namespace vok
