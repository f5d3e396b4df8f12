#include "sitzung/AblageAbgleich.h"

#include <atomic>
#include <utility>

#include "app/Protokoll.h"

#include "basis/Utf8.h"

namespace vok {

AblageAbgleich::AblageAbgleich(Zwischenablage& ablage, Senden senden)
    : ablage_(ablage), senden_(std::move(senden)), ablageZahl_(ablage.zahl()) {}

AblageAbgleich::~AblageAbgleich() {
  faden_.anhalten();
  faden_.warten();
  abo_.reset();
}

bool AblageAbgleich::starten() {
  abo_ = ablage_.beobachten([this] {
    {
      std::lock_guard lock(sperre_);
      geaendert_ = true;
    }
    bedingung_.notify_all();
  });
  // Without a clipboard everything else still works; said once per run of
  // the program, not at every session.
  static std::atomic<bool> gemeldet{false};
  if (!ablage_.verfuegbar() && !gemeldet.exchange(true))
    Protokoll::schreiben("Hinweis: Zwischenablage auf diesem Desktop nicht verfügbar, kein Abgleich");
  return faden_.starten("vok.ablagetausch", [this](std::stop_token halt) { laufen(std::move(halt)); });
}

void AblageAbgleich::setzeAn(bool an) {
  {
    std::lock_guard lock(sperre_);
    if (an && !an_) geaendert_ = true;  // a change made while it was off is sent now
    an_ = an;
  }
  bedingung_.notify_all();
}

void AblageAbgleich::vomHelfer(std::string text) {
  {
    std::lock_guard lock(sperre_);
    eingang_ = std::move(text);
  }
  bedingung_.notify_all();
}

void AblageAbgleich::laufen(std::stop_token halt) {
  std::stop_callback wecken(halt, [this] {
    std::lock_guard lock(sperre_);
    bedingung_.notify_all();
  });
  std::unique_lock lock(sperre_);
  while (!halt.stop_requested()) {
    bedingung_.wait_for(lock, nachfragen,
                        [&] { return halt.stop_requested() || eingang_.has_value() || geaendert_; });
    if (halt.stop_requested()) return;
    if (eingang_) {
      std::string text = std::move(*eingang_);
      eingang_.reset();
      lock.unlock();
      // Noted first, so the report of our own change is not taken for a new copy.
      letzteAblage_ = text;
      ablageZahl_ = ablage_.setzen(std::move(text));
      lock.lock();
      continue;
    }
    geaendert_ = false;
    if (!an_) continue;
    lock.unlock();
    desktopPruefen();
    lock.lock();
  }
}

void AblageAbgleich::desktopPruefen() {
  const auto zahl = ablage_.zahl();
  if (zahl == ablageZahl_) return;
  ablageZahl_ = zahl;
  auto text = ablage_.lesen(hoechstens, std::chrono::seconds(1));
  if (!text) return;
  // Other programs may put any bytes there; the helper gets valid text.
  auto sauber = utf8Bereinigt(*text);
  if (sauber == letzteAblage_) return;
  letzteAblage_ = sauber;
  senden_(datenAus(sauber));
}

}  // namespace vok
