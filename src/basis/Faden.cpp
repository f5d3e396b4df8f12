/*
 * Wraps one named, joinable thread whose owner may let go of it even on that very thread.
 * starten() launches the work with a shared flag that is set once the work returns. warten()
 * joins, except on the thread itself, where it moves thread and flag into a process-wide list.
 * Later calls of starten() join the finished entries of that list, and its destructor joins what
 * is left at exit.
 */
#include "basis/Faden.h"

#include <pthread.h>

#include <list>
#include <mutex>
#include <string>
#include <system_error>

namespace vok {
namespace {

std::atomic<int> verweigert{0};

// Threads whose owner let go of them on the thread itself; joined once done.
struct Nachlass {
  std::mutex sperre;
  std::list<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> faeden;

  void aufnehmen(std::jthread t, std::shared_ptr<std::atomic<bool>> fertig) {
    std::lock_guard lock(sperre);
    faeden.emplace_back(std::move(t), std::move(fertig));
  }
  void aufraeumen() {
    std::list<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> fertige;
    {
      std::lock_guard lock(sperre);
      for (auto it = faeden.begin(); it != faeden.end();) {
        if (it->second->load()) {
          // The iterator steps on before its node changes lists; otherwise the loop would continue
          // inside `fertige`.
          fertige.splice(fertige.end(), faeden, it++);
        } else {
          ++it;
        }
      }
    }
    // Joined outside the lock; the destructor of each jthread joins.
  }
  ~Nachlass() {
    // At exit nothing may be left joinable.
    for (auto& [t, fertig] : faeden)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
};

Nachlass& nachlass() {
  static Nachlass n;
  return n;
}

}  // namespace

Faden::~Faden() {
  // The stop request comes first: work that runs until its token is stopped would otherwise block
  // the join forever.
  anhalten();
  warten();
}

Faden& Faden::operator=(Faden&& anderer) noexcept {
  if (this != &anderer) {
    anhalten();
    warten();
    faden_ = std::move(anderer.faden_);
    fertig_ = std::move(anderer.fertig_);
  }
  return *this;
}

bool Faden::starten(std::string_view name, Arbeit arbeit) {
  nachlass().aufraeumen();
  if (faden_.joinable()) return false;
  // With 2 set, the next two starts that get this far are refused and the third goes ahead.
  if (verweigert.load() > 0 && verweigert.fetch_sub(1) > 0) return false;
  auto fertig = std::make_shared<std::atomic<bool>>(false);
  // Linux allows thread names of 15 bytes plus the terminating null and rejects longer ones.
  std::string kurz(name.substr(0, 15));
  try {
    faden_ = std::jthread([kurz = std::move(kurz), arbeit = std::move(arbeit), fertig](std::stop_token halt) {
      ::pthread_setname_np(::pthread_self(), kurz.c_str());
      arbeit(std::move(halt));
      fertig->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  fertig_ = std::move(fertig);
  return true;
}

void Faden::anhalten() {
  if (faden_.joinable()) faden_.request_stop();
}

void Faden::warten() {
  if (!faden_.joinable()) return;
  if (faden_.get_id() == std::this_thread::get_id()) {
    nachlass().aufnehmen(std::move(faden_), std::move(fertig_));
    return;
  }
  faden_.join();
}

void Faden::startsVerweigern(int anzahl) {
  verweigert.store(anzahl);
}

}  // namespace vok
