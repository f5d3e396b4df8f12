#include "sitzung/Ton.h"

#include <cmath>
#include <string>

#include "app/Protokoll.h"
#include "basis/Json.h"

namespace vok {

Ton::Ton(Tonanlage& anlage, Senden senden, Uhr uhr)
    : anlage_(anlage), senden_(std::move(senden)), uhr_(std::move(uhr)) {}

Ton::~Ton() {
  ende();
}

std::vector<float> Ton::alsProben(const Daten& daten) {
  std::vector<float> proben(daten.size() / 2);
  for (std::size_t i = 0; i < proben.size(); ++i) {
    const auto s = static_cast<std::int16_t>(daten[2 * i] | (daten[2 * i + 1] << 8));
    proben[i] = static_cast<float>(s) / 32768.0f;
  }
  return proben;
}

Daten Ton::alsDaten(std::span<const float> proben) {
  Daten daten(proben.size() * 2);
  for (std::size_t i = 0; i < proben.size(); ++i) {
    const float x = proben[i];
    std::int16_t s = 0;
    if (x >= 1.0f) {
      s = 32767;
    } else if (x <= -1.0f) {
      s = -32767;
    } else if (!std::isnan(x)) {
      // In double the product is exact, so the truncation is too.
      s = static_cast<std::int16_t>(static_cast<double>(x) * 32767.0);
    }
    const auto u = static_cast<std::uint16_t>(s);
    daten[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    daten[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return daten;
}

void Ton::abspielen(const Daten& daten) {
  if (daten.size() < 2) return;
  const auto proben = alsProben(daten);
  std::lock_guard lock(sperre_);
  if (beendet_) return;
  if (ausgabe_) {
    switch (ausgabe_->lage()) {
      case Tonausgabe::Lage::laeuft:
        lief_ = true;
        gemeldet_ = false;
        break;
      case Tonausgabe::Lage::startet:
        break;
      case Tonausgabe::Lage::gestoert:
        if (!gemeldet_)
          Protokoll::schreiben(
              std::string(lief_ ? "Ton: Wiedergabe unterbrochen (" : "Ton: Wiedergabe startet nicht (") +
              ausgabe_->fehler() + ")");
        gemeldet_ = true;
        ausgabe_.reset();
        naechsterVersuch_ = uhr_() + wiederholung;
        break;
    }
  }
  if (!ausgabe_) {
    const auto jetzt = uhr_();
    if (jetzt < naechsterVersuch_) return;
    auto neu = anlage_.ausgabe();
    if (!neu) {
      if (!gemeldet_) Protokoll::schreiben("Ton: Wiedergabe startet nicht (" + neu.grund() + ")");
      gemeldet_ = true;
      naechsterVersuch_ = jetzt + wiederholung;
      return;
    }
    ausgabe_ = std::move(*neu);
    lief_ = false;
  }
  ausgabe_->einreihen(proben);
}

bool Ton::mikro(bool an) {
  std::lock_guard lock(mikroSperre_);
  const bool lief = eingabe_ != nullptr;
  eingabe_.reset();
  mikroAn_ = false;
  if (!an) {
    // After the end there is nobody left to tell.
    if (!beendet_) melden(false);
    return true;
  }
  // The session is over: refused without a word, as nobody is left to hear.
  if (beendet_) return false;
  // Pieces that come before the helper was told are dropped: the helper
  // hears the microphone only after it knows that it is on.
  auto neu = anlage_.eingabe([this](std::span<const float> proben) {
    if (mikroAn_ && !proben.empty()) senden_(Art::ton, alsDaten(proben));
  });
  if (!neu) {
    Protokoll::schreiben("Ton: Mikrofon startet nicht (" + neu.grund() + ")");
    Protokoll::schreiben("Fehler: Mikrofon startet nicht");
    // A restart that failed has stopped a running microphone: the helper must not believe it still on.
    if (lief) senden_(Art::mikro, json::daten({{"mikro", false}}));
    return false;
  }
  // ende() may have come while the sound system was opening: it waits for
  // this lock, and nothing may record past it.
  if (beendet_) return false;
  eingabe_ = std::move(*neu);
  melden(true);
  mikroAn_ = true;
  return true;
}

void Ton::melden(bool an) {
  senden_(Art::mikro, json::daten({{"mikro", an}}));
  Protokoll::schreiben(an ? "Mikrofon an" : "Mikrofon aus");
}

void Ton::ende() {
  beendet_ = true;
  {
    std::lock_guard lock(mikroSperre_);
    eingabe_.reset();
    mikroAn_ = false;
  }
  std::lock_guard lock(sperre_);
  ausgabe_.reset();
}

}  // namespace vok
