/*
 * Implements the platform interfaces in memory and bundles them in FalschePlattform, which hands
 * out references to its own members. A test steers the core through public fields and reads back
 * what was recorded. Screen runs and wake grips keep references into these members, so the
 * platform object must outlive them. State meant to be used across threads is atomic or behind a
 * mutex; the plain fields of FalschePlattform are not, so they should be set before other threads
 * read them.
 */
#pragma once
// One fake of the whole platform for tests of the core: records what the
// core asks for and serves what a test sets up.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "plattform/Autostart.h"
#include "plattform/Bildquelle.h"
#include "plattform/Eingabegeraet.h"
#include "plattform/Plattform.h"
#include "plattform/Schluesselbund.h"
#include "plattform/Wachhalten.h"
#include "plattform/Zwischenablage.h"

#include "FalscheTonanlage.h"

// When each picture of a run was delivered.
struct Lieferzeiten {
  std::mutex sperre;
  std::vector<std::chrono::steady_clock::time_point> zeiten;
  // The time is taken under the lock, so entries are in ascending order even with several runs
  // writing. letzteBis() needs that for its binary search.
  void merken() {
    std::lock_guard lock(sperre);
    zeiten.push_back(std::chrono::steady_clock::now());
  }
  // The last delivery at or before `t`.
  std::optional<std::chrono::steady_clock::time_point> letzteBis(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(sperre);
    // Finds the first delivery later than t; the one before it is the answer. With deliveries at
    // 10, 15 and 20, t = 17 gives 15 and t = 15 gives 15 as well. For t = 5, or an empty list,
    // there is none.
    auto it = std::upper_bound(zeiten.begin(), zeiten.end(), t);
    if (it == zeiten.begin()) return std::nullopt;
    return *std::prev(it);
  }
};

// A screen of one colour. It changes every 5 ms unless `stillstand` is set;
// then only the first picture of a run is new and later calls wait for their
// deadline and report "unchanged", as a real source does on a static screen.
class FalscherLauf : public vok::Aufnahmelauf {
 public:
  // The brightness fills all four bytes of each pixel. stillstand is held by reference, so a test
  // can freeze or release the picture during a run; lieferzeiten may be null.
  FalscherLauf(int breite, int hoehe, std::uint8_t helligkeit, const std::atomic<bool>& stillstand,
               Lieferzeiten* lieferzeiten = nullptr)
      : breite_(breite),
        hoehe_(hoehe),
        pixel_(static_cast<std::size_t>(breite * hoehe * 4), helligkeit),
        stillstand_(stillstand),
        lieferzeiten_(lieferzeiten) {}
  Lieferung naechstes(std::chrono::steady_clock::time_point bis) override {
    Lieferung l;
    if (stillstand_ && !erstes_) {
      std::unique_lock lock(sperre_);
      // The predicate makes a wake-up count even if it came before this wait. It is used up
      // afterwards, so one aufwecken() ends one wait; several before the same wait count as one.
      geweckt_.wait_until(lock, bis, [this] { return wach_; });
      wach_ = false;
      l.lage = Lage::unveraendert;
      return l;
    }
    erstes_ = false;
    // With the deadline 2 ms away the wait is 2 ms, and a picture is still delivered. aufwecken()
    // does not shorten this sleep, which is at most about 5 ms anyway.
    std::this_thread::sleep_until(
        std::min(bis, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
    l.lage = Lage::bild;
    // The row length is in bytes: 640 pixels give 2560. The pixels belong to the run and are not
    // changed after construction.
    l.bild = vok::Rohbild{pixel_.data(), breite_, hoehe_, breite_ * 4};
    // Only new pictures are noted, not "unchanged" reports.
    if (lieferzeiten_ != nullptr) lieferzeiten_->merken();
    return l;
  }
  void aufwecken() override {
    {
      // Set under the lock so that the change cannot fall between the waiter's check of wach_ and
      // its going to sleep, which would lose the wake-up.
      std::lock_guard lock(sperre_);
      wach_ = true;
    }
    geweckt_.notify_all();
  }

 private:
  int breite_, hoehe_;
  std::vector<std::uint8_t> pixel_;
  const std::atomic<bool>& stillstand_;
  Lieferzeiten* lieferzeiten_;
  bool erstes_ = true;
  std::mutex sperre_;
  std::condition_variable geweckt_;
  bool wach_ = false;
};

class FalscheBildquelle : public vok::Bildquelle {
 public:
  std::string_view dienst() const override { return "Test"; }
  bool schwarzHeisstFreigabe() const override { return schwarzPruefen; }
  // Returns a copy. A test that changes liste while the core is running has to hold sperre as
  // well.
  std::vector<vok::Bildschirm> bildschirme() override {
    std::lock_guard lock(sperre);
    return liste;
  }
  // Each call starts a new run, which delivers one picture even on a static screen. The brightness
  // is read here once, so a change shows only in the next run, while stillstand acts on open runs
  // too. All runs write to the same lieferzeiten.
  Oeffnung oeffnen(const vok::Bildschirm& b) override {
    Oeffnung o;
    o.lauf =
        std::make_unique<FalscherLauf>(b.pixelBreite, b.pixelHoehe, helligkeit, stillstand, &lieferzeiten);
    return o;
  }
  std::mutex sperre;
  std::vector<vok::Bildschirm> liste = {{1, 0, 0, 640, 400, 640, 400, true, "A"}};
  std::uint8_t helligkeit = 200;
  std::atomic<bool> stillstand{false};
  bool schwarzPruefen = true;
  Lieferzeiten lieferzeiten;
};

// Turns each input call into a line of text, in call order: bewegen(320, 200) becomes "bewegen
// 320,200" and taste(30, true) becomes "taste 30 runter".
class FalschesEingabegeraet : public vok::Eingabegeraet {
 public:
  void bewegen(int x, int y) override { merken("bewegen " + std::to_string(x) + "," + std::to_string(y)); }
  void knopf(Knopf k, bool runter) override {
    merken("knopf " + std::to_string(static_cast<int>(k)) + (runter ? " runter" : " hoch"));
  }
  void rad(int r) override { merken("rad " + std::to_string(r)); }
  void taste(int evdev, bool runter) override {
    merken("taste " + std::to_string(evdev) + (runter ? " runter" : " hoch"));
  }
  // Fixed at the origin; earlier calls of bewegen() do not move it.
  std::optional<std::pair<int, int>> zeigerOrt() override { return std::pair{0, 0}; }
  std::optional<vok::Bildschirm> hauptBildschirm() override { return std::nullopt; }
  std::unique_ptr<vok::Bewegungsmelder> bewegungsmelder() override { return nullptr; }

  std::vector<std::string> ereignisse() {
    std::lock_guard lock(sperre_);
    return ereignisse_;
  }

 private:
  void merken(std::string e) {
    std::lock_guard lock(sperre_);
    ereignisse_.push_back(std::move(e));
  }
  std::mutex sperre_;
  std::vector<std::string> ereignisse_;
};

class FalscheZwischenablage : public vok::Zwischenablage {
 public:
  // The count goes up with every setzen(), even when the text is the same.
  std::int64_t zahl() override {
    std::lock_guard lock(sperre);
    return zaehler;
  }
  // Text longer than the limit gives the same result as an empty clipboard; text of exactly the
  // limit is returned. The waiting time is ignored because nothing here has to be waited for.
  std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds) override {
    std::lock_guard lock(sperre);
    if (inhalt && inhalt->size() > hoechstens) return std::nullopt;
    return inhalt;
  }
  std::int64_t setzen(std::string t) override {
    std::int64_t z = 0;
    {
      std::lock_guard lock(sperre);
      inhalt = std::move(t);
      // Copied under the lock, so the caller gets the number of its own change even if another
      // follows at once.
      z = ++zaehler;
    }
    // Reported after the lock is released: a listener that calls lesen() or zahl() from its
    // callback would otherwise lock the same mutex twice.
    melder.melden();
    return z;
  }
  std::unique_ptr<vok::Abo> beobachten(std::function<void()> geaendert) override {
    return melder.hinzufuegen(std::move(geaendert));
  }
  std::mutex sperre;
  std::int64_t zaehler = 0;
  // Writing this field directly changes the content without raising zaehler or telling listeners;
  // setzen() does all three.
  std::optional<std::string> inhalt;
  vok::Meldeliste melder;
};

class FalscherSchluesselbund : public vok::Schluesselbund {
 public:
  Lesung nachsehen(std::string_view konto) override {
    std::lock_guard lock(sperre);
    auto it = werte.find(std::string(konto));
    // An unreachable store gives a default Lesung, while a reachable one without the entry gives
    // true and no value, so the two cases can be told apart.
    if (!erreichbar) return {};
    if (it == werte.end()) return {true, std::nullopt};
    return {true, it->second};
  }
  bool schreiben(std::string_view konto, std::optional<std::string_view> wert) override {
    std::lock_guard lock(sperre);
    if (!erreichbar) return false;
    // An empty value deletes the entry just as a missing one does, so nachsehen() then finds no
    // entry, not an empty text.
    if (!wert || wert->empty()) {
      werte.erase(std::string(konto));
    } else {
      werte[std::string(konto)] = std::string(*wert);
    }
    return true;
  }
  std::mutex sperre;
  std::map<std::string, std::string> werte;
  std::atomic<bool> erreichbar = true;
};

class FalschesWachhalten : public vok::Wachhalten {
 public:
  // Counts itself in on construction and out on destruction, so gehalten is the number of grips
  // alive and returns to 0 once all are released.
  class Griff : public vok::Wachgriff {
   public:
    explicit Griff(std::atomic<int>& z) : z_(z) { ++z_; }
    ~Griff() override { --z_; }

   private:
    std::atomic<int>& z_;
  };
  std::unique_ptr<vok::Wachgriff> halten() override {
    // A refusal gives no grip and leaves the count alone.
    if (!geht) return nullptr;
    return std::make_unique<Griff>(gehalten);
  }
  std::atomic<int> gehalten{0};
  std::atomic<bool> geht{true};
};

class FalscherAutostart : public vok::Autostart {
 public:
  // No value means success; a text is the reason for the refusal, and aktiv() then keeps its
  // former state.
  std::optional<std::string> setzen(bool an) override {
    if (!geht) return "nicht erlaubt";
    aktiv_ = an;
    return std::nullopt;
  }
  bool aktiv() override { return aktiv_; }
  // False: every change is refused.
  std::atomic<bool> geht{true};

 private:
  std::atomic<bool> aktiv_{false};
};

class FalschePlattform : public vok::Plattform {
 public:
  std::string rechnerName() override { return name; }
  std::string benutzerName() override { return benutzer; }
  std::optional<std::string> plattformKennung() override { return kennung; }
  std::vector<std::string> bevorzugteSprachen() override { return sprachen; }
  bool bildschirmFrei() override { return bildschirm; }
  bool steuerungFrei() override { return steuerung; }
  // Requests (main loop): recorded, answered at once from the flags above.
  vok::Freigabewege freigabewege() override { return wege; }
  // fertig runs before this call returns, so the caller must be ready for the answer beforehand.
  // Any kind other than bildschirm is answered from steuerung, and the reason is filled in only on
  // refusal.
  void freigabeAnfragen(vok::FreigabeArt art, std::function<void(vok::Freigabelage)> fertig) override {
    anfragen.push_back(art);
    const bool frei = art == vok::FreigabeArt::bildschirm ? bildschirm.load() : steuerung.load();
    fertig(vok::Freigabelage{frei, frei ? "" : grund});
  }
  bool freigabeSeiteOeffnen(vok::FreigabeArt art) override {
    seiten.push_back(art);
    return wege.seite;
  }
  std::optional<int> freigabeZuruecksetzen(vok::FreigabeArt art) override {
    zurueckgesetzt.push_back(art);
    // Where wege allows resetting entries the answer is 0, otherwise no value. The request is
    // recorded in both cases.
    return wege.eintraege ? std::optional<int>(0) : std::nullopt;
  }
  vok::Bildquelle& bildquelle() override { return quelle; }
  vok::Eingabegeraet& eingabegeraet() override { return eingabe; }
  vok::Zwischenablage& zwischenablage() override { return ablage; }
  vok::Schluesselbund& schluesselbund() override { return bund; }
  vok::Wachhalten& wachhalten() override { return wach; }
  vok::Autostart& autostart() override { return start; }
  vok::Tonanlage& tonanlage() override { return ton; }

  std::string name = "Testrechner";
  std::string benutzer = "Test Person";
  std::optional<std::string> kennung = "ABC";
  std::vector<std::string> sprachen = {"de_DE.UTF-8"};
  std::atomic<bool> bildschirm = true;
  std::atomic<bool> steuerung = true;
  vok::Freigabewege wege;
  std::string grund = "xtest";
  // These lists have no lock, so they should be read on the thread that makes the requests or once
  // it has finished.
  std::vector<vok::FreigabeArt> anfragen, seiten, zurueckgesetzt;
  FalscheBildquelle quelle;
  FalschesEingabegeraet eingabe;
  FalscheZwischenablage ablage;
  FalscherSchluesselbund bund;
  FalschesWachhalten wach;
  FalscherAutostart start;
  FalscheTonanlage ton;
};
