#include "sitzung/BildSender.h"

#include <algorithm>

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Json.h"
#include "basis/Zeitmarken.h"
#include "sitzung/Groessen.h"
#include "sitzung/VideoKodierer.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// Nothing it waits for is ever missed, but a loop that sleeps for ever on a
// bug would hold the session: it looks again at least this often.
constexpr auto spaetestens = 500ms;

std::string schwarzHinweis() {
  const std::string name = Programm::name;
  return Sprache::deutsch()
             ? "Hinweis vom Mac: Die Bildschirmaufnahme liefert nur ein schwarzes Bild. Bitte am Mac " +
                   name + " neu starten lassen (Hinweis dort) oder die Freigabe Bildschirmaufnahme prüfen."
             : "Note from the Mac: screen recording only delivers a black picture. Please have " + name +
                   " restarted on the Mac (notice there) or check the screen recording permission.";
}

}  // namespace

BildSender::BildSender(Teile teile, std::shared_ptr<Signal> signal, KodiererFabrik fabrik, Uhr uhr)
    : t_(teile),
      fabrik_(std::move(fabrik)),
      uhr_(std::move(uhr)),
      signal_(std::move(signal)),
      statistik_(uhr_) {
  if (!fabrik_) {
    fabrik_ = [](int b, int h, int bitrate, int fps) { return VideoKodierer::erstellen(b, h, bitrate, fps); };
  }
}

BildSender::~BildSender() = default;

void BildSender::laufen() {
  statistik_.neu();
  while (t_.v.offen()) {
    if (const bool umbau = t_.aufnahme.umbauNehmen(); t_.vorgaben.neuStartenNehmen() || umbau) {
      if (!aufnahmeStarten(umbau)) {
        const auto bis = uhr_() + 1s;
        while (t_.v.offen() && uhr_() < bis) signal_->warten(std::min(bis, uhr_() + spaetestens));
        t_.vorgaben.neuStarten();
        continue;
      }
    }
    if (!bildSenden()) break;
    t_.keybilder.pruefen();
    if (statistik_.faellig()) {
      const auto [bilder, leitung] = statistik_.zeilen(
          video_, t_.v.messwerte(), t_.aufnahme.ueberholtNehmen(), t_.keybilder.anfragenNehmen());
      Protokoll::schreiben(bilder);
      Protokoll::schreiben(leitung);
    }
    if (!schwarzGemeldet_) schwarzPruefen();
    signal_->warten(naechsterTermin());
  }
}

bool BildSender::aufnahmeStarten(bool umbau) {
  if (umbau) {
    auto neu = t_.aufnahme.bildschirme();
    std::stable_partition(neu.begin(), neu.end(), [](const Bildschirm& b) { return b.haupt; });
    if (!neu.empty()) {
      t_.bildschirme = std::move(neu);
      t_.bildschirmZahl = static_cast<int>(t_.bildschirme.size());
    }
  }
  const int monitor = t_.vorgaben.monitor();
  const int index = std::min<int>(monitor, static_cast<int>(t_.bildschirme.size()) - 1);
  const Bildschirm& display = t_.bildschirme[static_cast<std::size_t>(std::max(index, 0))];
  t_.eingabe.setzeDisplay(display);
  const auto q = t_.vorgaben.qualitaet();
  const auto s = Vorgaben::stufe(q);
  t_.aufnahme.setzeGuete(s.guete);
  video_ = t_.vorgaben.h264() && t_.vorgaben.videoGeht();
  kodierer_.reset();
  const int fps = t_.vorgaben.fps();
  if (!t_.aufnahme.starten(display, s.maxSeite, fps, video_)) {
    Protokoll::schreiben("Fehler: Bildschirmaufnahme startet nicht, neuer Versuch");
    return false;
  }
  t_.keybilder.erzwingen();
  t_.fluss.zuruecksetzen();
  // The new run keeps nothing of the old one's timing: its refresh counts
  // from its start, and its first picture is not held back by the old
  // run's frame interval.
  letztesBild_ = uhr_();
  taktFrei_ = {};
  auto [pb, ph] = groessen::pixel(display);
  auto [gb, gh] = t_.aufnahme.groesse();
  Protokoll::schreiben(std::string("Aufnahme: Weg ") + (video_ ? "H.264 (Videostrom)" : "JPEG") +
                       ", Bildschirm " + std::to_string(monitor + 1) + " (" + std::to_string(pb) + "×" +
                       std::to_string(ph) + "), gesendet " + std::to_string(gb) + "×" + std::to_string(gh) +
                       ", Qualität " + q + ", " + std::to_string(fps) + " fps");
  statistik_.neu();
  return true;
}

std::chrono::nanoseconds BildSender::takt() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(1.0 / std::max(t_.vorgaben.fps(), 2)));
}

void BildSender::getaktet(Zeitpunkt start) {
  // The capture keeps to the frame rate on a grid of its own; a second grid
  // here would hold every picture back by the offset between the two (up to
  // an interval, measured 13 ms at 30 fps). The sender only keeps pictures
  // from bunching up: the next pass may send 7/8 of an interval after the
  // start of this one (not its end, which would stretch the interval by the
  // encoding).
  taktFrei_ = start + takt() - takt() / 8;
}

bool BildSender::bildSenden() {
  const auto jetzt = uhr_();
  if (jetzt < taktFrei_) return true;
  const bool video = t_.aufnahme.video();
  blockiert_ = t_.v.wartendeBilder() >= 1 || !t_.fluss.darf(video ? grenzeVideo : grenzeJpeg);
  if (blockiert_) return true;

  if (!video) {
    auto jpeg = t_.aufnahme.nimmJpeg(jetzt - letztesBild_ > auffrischen);
    if (!jpeg) return true;
    zeitmarken::setzen(zeitmarken::Stufe::abgeholt);
    if (!t_.v.senden(Art::jpeg, Daten(*jpeg))) return false;
    t_.fluss.gesendet();
    getaktet(jetzt);
    letztesBild_ = uhr_();
    statistik_.jpeg();
    return true;
  }

  const bool erzwungen = t_.keybilder.noetig() && kodierer_ != nullptr;
  // A still screen goes out again after the refresh interval while the
  // encoder can sharpen what it coded coarse.
  auto puffer = t_.aufnahme.nimmPuffer(erzwungen || (verfeinern() && jetzt - letztesBild_ > auffrischen));
  if (!puffer) return true;
  if (!kodierer_) {
    const auto bitrate = Vorgaben::stufe(t_.vorgaben.qualitaet()).bitrate;
    kodierer_ = fabrik_(puffer->breite & ~1, puffer->hoehe & ~1, bitrate, t_.vorgaben.fps());
    if (!kodierer_) {
      Protokoll::schreiben("Video: H.264 nicht möglich, weiter mit JPEG");
      t_.vorgaben.videoUnmoeglich();
      t_.v.senden(Art::videoAus, json::daten({{"video", false}}));
      t_.vorgaben.neuStarten();
      return true;
    }
    Protokoll::schreiben(std::string("Video: H.264 ") + (kodierer_->hardware() ? "Hardware" : "Software") +
                         ", " + std::to_string(bitrate / 1'000'000) + " Mbit/s");
  }
  auto daten = kodierer_->kodieren(*puffer, t_.keybilder.noetig());
  if (!daten) return true;
  zeitmarken::setzen(zeitmarken::Stufe::abgeholt);
  const bool schluessel = (daten->front() & 1) != 0;
  t_.keybilder.erzeugt(schluessel);
  statistik_.video(daten->size(), schluessel);
  if (!t_.v.senden(Art::video, std::move(*daten))) return false;
  t_.fluss.gesendet();
  getaktet(jetzt);
  letztesBild_ = uhr_();
  return true;
}

void BildSender::schwarzPruefen() {
  const auto schwarz = t_.aufnahme.schwarzNehmen();
  if (!schwarz || !*schwarz) return;
  schwarzGemeldet_ = true;
  Protokoll::schreiben(
      "Warnung: die ersten Aufnahmen sind komplett schwarz (Freigabe Bildschirmaufnahme veraltet oder "
      "Bildschirm gesperrt/aus). Neu starten angeboten.");
  t_.v.senden(Art::chat, datenAus(schwarzHinweis()));
  if (t_.schwarzbild) t_.schwarzbild();
}

bool BildSender::verfeinern() const {
  return kodierer_ != nullptr && kodierer_->verfeinern();
}

Zeitpunkt BildSender::naechsterTermin() const {
  const auto jetzt = uhr_();
  auto termin = jetzt + spaetestens;
  const auto frueher = [&](Zeitpunkt t) {
    if (t > jetzt) termin = std::min(termin, t);
  };
  // A picture that arrived within the interval goes out when it ends.
  frueher(taktFrei_);
  if (!t_.aufnahme.video() || verfeinern()) frueher(letztesBild_ + auffrischen + 1ms);
  if (blockiert_) frueher(t_.fluss.freiAb());
  if (t_.keybilder.wartet()) frueher(t_.keybilder.faellig());
  frueher(statistik_.ende());
  return termin;
}

}  // namespace vok
