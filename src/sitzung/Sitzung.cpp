#include "sitzung/Sitzung.h"

#include <algorithm>
#include <cstdio>

#include "basis/Faden.h"

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "basis/Json.h"
#include "basis/Utf8.h"
#include "netz/Handschlag.h"
#include "plattform/Zwischenablage.h"
#include "sitzung/Groessen.h"
#include "sitzung/VideoKodierer.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

int le16(const Daten& d, std::size_t i) {
  return d[i] | (d[i + 1] << 8);
}

std::string rechnerName(Plattform& p) {
  auto n = p.rechnerName();
  return n.empty() ? "Mac" : n;
}

}  // namespace

Sitzung::Sitzung(std::shared_ptr<Verbindung> v, std::string anzeige, std::weak_ptr<SitzungsDienst> dienst,
                 Plattform& plattform)
    : v_(std::move(v)),
      anzeige_(std::move(anzeige)),
      dienst_(std::move(dienst)),
      plattform_(plattform),
      aufnahme_(plattform.bildquelle()),
      eingabe_(plattform.eingabegeraet()) {
  ablageZahl_ = plattform_.zwischenablage().zahl();
}

Sitzung::~Sitzung() = default;

Sitzung::Stufe Sitzung::stufe(const std::string& qualitaet) {
  if (qualitaet == "hoch") return {2560, 0.85, 8'000'000};
  if (qualitaet == "schnell") return {1280, 0.55, 2'000'000};
  return {1920, 0.7, 4'000'000};
}

std::string Sitzung::qualitaet() const {
  std::lock_guard lock(qualitaetSperre_);
  return qualitaet_;
}

void Sitzung::beenden() {
  v_->senden(Art::ende, {});
  v_->schliessen();
}

void Sitzung::laufen() {
  auto liste = aufnahme_.bildschirme();
  std::stable_partition(liste.begin(), liste.end(), [](const Bildschirm& b) { return b.haupt; });
  bildschirme_ = std::move(liste);
  bildschirmZahl_ = static_cast<int>(bildschirme_.size());
  if (bildschirme_.empty()) {
    Protokoll::schreiben("Fehler: kein Bildschirm verfügbar (Bildschirmaufnahme-Freigabe?)");
    Handschlag::ablehnen(v_, "nein");
    return;
  }

  auto monitore = json::Objekt::array();
  for (std::size_t i = 0; i < bildschirme_.size(); ++i) {
    auto [b, h] = groessen::pixel(bildschirme_[i]);
    monitore.push_back({{"nr", i}, {"breite", b}, {"hoehe", h}, {"haupt", bildschirme_[i].haupt}});
  }
  auto [breite, hoehe] = groessen::pixel(bildschirme_.front());
  json::Objekt annahme = {{"ok", true},
                          {"breite", breite},
                          {"hoehe", hoehe},
                          {"rechner", rechnerName(plattform_)},
                          {"benutzer", plattform_.benutzerName()},
                          {"monitore", monitore}};
  v_->senden(Art::antwort, json::daten(annahme));
  Protokoll::schreiben("Verbunden mit " + anzeige_ + " über " +
                       (v_->ueberServer() ? "VOK-Server (Internet)" : "Heimnetz (LAN)") + ", " +
                       std::to_string(bildschirme_.size()) + " Bildschirm(e)");

  Faden empfang;
  if (!empfang.starten("vok.empfang", [this](std::stop_token) { empfangen(); })) {
    // No thread for the helper's messages: this session cannot run.
    Protokoll::schreiben("Fehler: Sitzung kann nicht starten (kein Faden)");
    v_->schliessen();
  }
  eingabe_.beobachten(true);

  senden();

  aufnahme_.stoppen();
  // The receive loop ends once the connection is closed; input state is its
  // own until then.
  v_->schliessen();
  empfang.warten();
  eingabe_.beobachten(false);
  eingabe_.loslassen();
  kodierer_.reset();
  Protokoll::schreiben("Getrennt von " + anzeige_);
}

void Sitzung::empfangen() {
  while (auto n = v_->lesen(15.0)) verarbeiten(n->art, n->inhalt);
  v_->schliessen();
}

void Sitzung::verarbeiten(Art art, const Daten& inhalt) {
  switch (art) {
    case Art::bildOk: {
      std::lock_guard lock(flussSperre_);
      offenBilder_ = std::max(0, offenBilder_ - 1);
      offenSeit_ = Uhr::now();
      break;
    }
    case Art::keyAnfrage: {
      {
        std::lock_guard lock(statSperre_);
        ++statKeyAnfragen_;
      }
      keyGewuenscht_ = true;
      break;
    }
    case Art::maus:
      if (inhalt.size() >= 7)
        eingabe_.maus(le16(inhalt, 0), le16(inhalt, 2), inhalt[4],
                      static_cast<std::int16_t>(le16(inhalt, 5)));
      break;
    case Art::taste:
      if (inhalt.size() >= 3) eingabe_.taste(le16(inhalt, 0), inhalt[2] == 1);
      break;
    case Art::einstellungen:
      einstellungen(inhalt);
      break;
    case Art::fenster:
      if (auto d = dienst_.lock()) d->fensterBefehl(textAus(inhalt));
      break;
    case Art::chat:
      if (auto d = dienst_.lock()) d->chatEmpfangen(utf8Bereinigt(inhalt));
      break;
    case Art::ende:
      v_->schliessen();
      break;
    case Art::mikro:
      if (auto an = json::wahrheit(json::objekt(inhalt), "an"))
        if (auto d = dienst_.lock()) d->helferSpricht(*an);
      break;
    case Art::ablage:
      ablageVomHelfer(utf8Bereinigt(inhalt));
      break;
    case Art::ping:
      v_->senden(Art::pong, inhalt);
      break;
    default:
      break;
  }
}

void Sitzung::einstellungen(const Daten& inhalt) {
  const auto o = json::objekt(inhalt);
  if (auto q = json::text(o, "qualitaet")) {
    std::lock_guard lock(qualitaetSperre_);
    if (*q != qualitaet_) {
      qualitaet_ = *q;
      neuStarten_ = true;
    }
  }
  if (auto f = json::ganzzahl(o, "fps"); f && *f != fps_) {
    fps_ = static_cast<int>(std::clamp<std::int64_t>(*f, 2, 30));
    neuStarten_ = true;
  }
  if (auto m = json::ganzzahl(o, "monitor"); m && *m >= 0 && *m != monitor_ && *m < bildschirmZahl_) {
    monitor_ = static_cast<int>(*m);
    neuStarten_ = true;
  }
  if (auto z = json::wahrheit(o, "zwischenablage")) zwischenablage_ = *z;
  if (auto b = json::wahrheit(o, "bildOk")) bildOkAn_ = *b;
  if (auto h = json::wahrheit(o, "h264"); h && *h != h264_) {
    h264_ = *h;
    Protokoll::schreiben(std::string("Helfer: H.264 ") + (*h ? "an" : "aus"));
    if (videoGeht_) neuStarten_ = true;
  }
}

void Sitzung::ablageVomHelfer(std::string text) {
  // The text is noted first, so a sender that sees the change meanwhile does
  // not send it back; the clipboard itself is set without holding the lock.
  {
    std::lock_guard lock(ablageSperre_);
    letzteAblage_ = text;
  }
  const auto zahl = plattform_.zwischenablage().setzen(std::move(text));
  std::lock_guard lock(ablageSperre_);
  ablageZahl_ = zahl;
}

bool Sitzung::fluss(int grenze) {
  std::lock_guard lock(flussSperre_);
  if (!bildOkAn_ || offenBilder_ < grenze) return true;
  if (Uhr::now() - offenSeit_ > 3s) {
    offenBilder_ = 0;
    return true;
  }
  return false;
}

void Sitzung::gesendet() {
  std::lock_guard lock(flussSperre_);
  if (offenBilder_ == 0) offenSeit_ = Uhr::now();
  ++offenBilder_;
}

}  // namespace vok
