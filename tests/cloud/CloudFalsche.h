/*
 * Stands in for the keyring and the main loop, so a test decides what they answer and when work
 * runs. The keyring keeps its values in a map and notes the calling thread of each read or write
 * made through the interface, under one mutex because worker threads may call it too. The loop
 * only stores what it is given: posted tasks in a queue, repeating timers in a map. Nothing runs
 * until the test calls abarbeiten, bis or uhrenFeuern, and then it runs on the caller's thread.
 */
#pragma once
// Fakes for the cloud tests: a keyring in memory that records which thread
// asked, and a main loop the test itself turns.

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plattform/Hauptschleife.h"
#include "plattform/Schluesselbund.h"

class BeobachteterSchluesselbund : public vok::Schluesselbund {
 public:
  Lesung nachsehen(std::string_view konto) override {
    std::lock_guard lock(sperre);
    // Noted before the reachability check, so a failed access counts as well.
    faeden.push_back(std::this_thread::get_id());
    if (!erreichbar) return {};
    auto it = werte.find(std::string(konto));
    // Reached but no entry; an unreachable keyring gives the default Lesung instead.
    if (it == werte.end()) return {true, std::nullopt};
    return {true, it->second};
  }
  bool schreiben(std::string_view konto, std::optional<std::string_view> wert) override {
    std::lock_guard lock(sperre);
    faeden.push_back(std::this_thread::get_id());
    if (!erreichbar || schreibenVerweigern) return false;
    // No value and an empty value both delete the entry.
    if (!wert || wert->empty()) {
      werte.erase(std::string(konto));
    } else {
      werte[std::string(konto)] = std::string(*wert);
    }
    return true;
  }
  // Unlike nachsehen, this leaves faeden alone, so a test may look without spoiling vonFaden.
  std::optional<std::string> wert(const std::string& konto) {
    std::lock_guard lock(sperre);
    auto it = werte.find(konto);
    return it == werte.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setzen(const std::string& konto, const std::string& w) {
    std::lock_guard lock(sperre);
    werte[konto] = w;
  }
  bool vonFaden(std::thread::id id) {
    std::lock_guard lock(sperre);
    for (auto f : faeden)
      if (f == id) return true;
    return false;
  }

  std::mutex sperre;
  std::map<std::string, std::string> werte;
  std::vector<std::thread::id> faeden;
  bool erreichbar = true;
  bool schreibenVerweigern = false;
};

// The test thread is the loop: posted tasks wait until the test runs them.
class FalscheSchleife : public vok::Hauptschleife {
 public:
  void posten(Aufgabe a) override {
    std::lock_guard lock(sperre_);
    aufgaben_.push_back(std::move(a));
  }
  // The delay is dropped: the task is due at the next abarbeiten.
  void nach(Dauer, Aufgabe a) override { posten(std::move(a)); }
  int wiederholen(Dauer takt, Aufgabe a) override {
    std::lock_guard lock(sperre_);
    uhren_[++nummer_] = {takt, std::move(a)};
    return nummer_;
  }
  void anhalten(int zeitgeber) override {
    std::lock_guard lock(sperre_);
    uhren_.erase(zeitgeber);
  }
  bool aufSchleife() const override { return std::this_thread::get_id() == faden_; }
  void laufen() override {}
  void beenden() override {}

  // Runs what was posted so far; the number of tasks run.
  int abarbeiten() {
    std::deque<Aufgabe> jetzt;
    {
      std::lock_guard lock(sperre_);
      // Swapped out under the lock and run without it, because a task that posts would otherwise
      // deadlock. What it posts waits for the next round.
      jetzt.swap(aufgaben_);
    }
    for (auto& a : jetzt) a();
    return static_cast<int>(jetzt.size());
  }
  // Runs posted tasks until `fertig` holds or the time is up.
  bool bis(const std::function<bool()>& fertig, std::chrono::milliseconds zeit = std::chrono::seconds(20)) {
    const auto ende = std::chrono::steady_clock::now() + zeit;
    while (std::chrono::steady_clock::now() < ende) {
      abarbeiten();
      if (fertig()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Fires every repeating timer once.
  void uhrenFeuern() {
    std::vector<Aufgabe> alle;
    {
      std::lock_guard lock(sperre_);
      // Copies, so a task may start or stop timers while the others fire.
      for (auto& [n, u] : uhren_) alle.push_back(u.second);
    }
    for (auto& a : alle) a();
  }
  std::vector<Dauer> takte() {
    std::lock_guard lock(sperre_);
    std::vector<Dauer> t;
    for (auto& [n, u] : uhren_) t.push_back(u.first);
    return t;
  }

 private:
  std::thread::id faden_ = std::this_thread::get_id();
  std::mutex sperre_;
  std::deque<Aufgabe> aufgaben_;
  std::map<int, std::pair<Dauer, Aufgabe>> uhren_;
  int nummer_ = 0;
};
