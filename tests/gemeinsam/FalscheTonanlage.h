#pragma once
// Recording fake of the sound system for tests of the core: keeps every
// sample played, counts what was opened, refuses on request, and lets a test
// play the microphone (liefern) as the sound system's thread would.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plattform/Tonanlage.h"

class FalscheTonanlage : public vok::Tonanlage {
 public:
  class Ausgabe : public vok::Tonausgabe {
   public:
    explicit Ausgabe(FalscheTonanlage& a) : a_(a) {
      std::lock_guard lock(a_.sperre_);
      ++a_.offeneAusgaben_;
      a_.aktuelleAusgabe_ = this;
    }
    ~Ausgabe() override {
      std::lock_guard lock(a_.sperre_);
      --a_.offeneAusgaben_;
      if (a_.aktuelleAusgabe_ == this) a_.aktuelleAusgabe_ = nullptr;
    }
    void einreihen(std::span<const float> proben) override {
      std::lock_guard lock(a_.sperre_);
      if (lage_ == Lage::gestoert) return;
      a_.gespielt_.insert(a_.gespielt_.end(), proben.begin(), proben.end());
      a_.stuecke_.push_back(proben.size());
    }
    Lage lage() const override {
      std::lock_guard lock(a_.sperre_);
      return lage_;
    }
    std::string fehler() const override {
      std::lock_guard lock(a_.sperre_);
      return fehler_;
    }

   private:
    friend class FalscheTonanlage;
    FalscheTonanlage& a_;
    Lage lage_ = Lage::laeuft;
    std::string fehler_;
  };

  class Eingabe : public vok::Toneingabe {
   public:
    Eingabe(FalscheTonanlage& a, Lieferung l) : a_(a) {
      std::lock_guard lock(a_.lieferSperre_);
      a_.lieferung_ = std::move(l);
      ++a_.offeneEingaben_;
    }
    // Like the real one: waits for a running Lieferung, and none follows.
    ~Eingabe() override {
      std::lock_guard lock(a_.lieferSperre_);
      a_.lieferung_ = nullptr;
      --a_.offeneEingaben_;
    }

   private:
    FalscheTonanlage& a_;
  };

  vok::Ergebnis<std::unique_ptr<vok::Tonausgabe>> ausgabe() override {
    std::optional<std::string> fehler;
    {
      std::lock_guard lock(sperre_);
      ++ausgabeVersuche_;
      fehler = ausgabeFehler_;
    }
    if (fehler) return vok::Grund{*fehler};
    return std::unique_ptr<vok::Tonausgabe>(std::make_unique<Ausgabe>(*this));
  }

  vok::Ergebnis<std::unique_ptr<vok::Toneingabe>> eingabe(Lieferung l) override {
    std::optional<std::string> fehler;
    std::function<void()> haken;
    {
      std::lock_guard lock(sperre_);
      ++eingabeVersuche_;
      fehler = eingabeFehler_;
      haken = beimOeffnen_;
    }
    if (haken) haken();
    if (fehler) return vok::Grund{*fehler};
    return std::unique_ptr<vok::Toneingabe>(std::make_unique<Eingabe>(*this, std::move(l)));
  }

  // --- set up by the test
  void ausgabeVerweigern(std::optional<std::string> fehler) {
    std::lock_guard lock(sperre_);
    ausgabeFehler_ = std::move(fehler);
  }
  void eingabeVerweigern(std::optional<std::string> fehler) {
    std::lock_guard lock(sperre_);
    eingabeFehler_ = std::move(fehler);
  }
  // Runs inside eingabe(), before it answers (to meet a start halfway).
  void beimOeffnen(std::function<void()> haken) {
    std::lock_guard lock(sperre_);
    beimOeffnen_ = std::move(haken);
  }
  // The open output breaks (or, with laeuft, starts playing).
  void ausgabeLage(vok::Tonausgabe::Lage lage, std::string fehler = {}) {
    std::lock_guard lock(sperre_);
    if (aktuelleAusgabe_ == nullptr) return;
    aktuelleAusgabe_->lage_ = lage;
    aktuelleAusgabe_->fehler_ = std::move(fehler);
  }
  // The microphone delivers one piece; false when none is open.
  bool liefern(std::span<const float> proben) {
    std::lock_guard lock(lieferSperre_);
    if (!lieferung_) return false;
    lieferung_(proben);
    return true;
  }

  // --- read by the test
  std::vector<float> gespielt() const {
    std::lock_guard lock(sperre_);
    return gespielt_;
  }
  std::vector<std::size_t> stuecke() const {
    std::lock_guard lock(sperre_);
    return stuecke_;
  }
  int ausgabeVersuche() const {
    std::lock_guard lock(sperre_);
    return ausgabeVersuche_;
  }
  int offeneAusgaben() const {
    std::lock_guard lock(sperre_);
    return offeneAusgaben_;
  }
  int eingabeVersuche() const {
    std::lock_guard lock(sperre_);
    return eingabeVersuche_;
  }
  int offeneEingaben() const {
    std::lock_guard lock(lieferSperre_);
    return offeneEingaben_;
  }

 private:
  mutable std::mutex sperre_;
  std::vector<float> gespielt_;
  std::vector<std::size_t> stuecke_;
  int ausgabeVersuche_ = 0;
  int offeneAusgaben_ = 0;
  Ausgabe* aktuelleAusgabe_ = nullptr;
  std::optional<std::string> ausgabeFehler_;
  std::optional<std::string> eingabeFehler_;
  int eingabeVersuche_ = 0;
  std::function<void()> beimOeffnen_;

  mutable std::mutex lieferSperre_;
  Lieferung lieferung_;
  int offeneEingaben_ = 0;
};
