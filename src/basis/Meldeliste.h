#pragma once
// Subscribers to a report ("something changed"): melden() calls every
// registered callback; destroying the Abo a subscriber got removes its
// callback and waits for a call of it that is running on another thread, so
// after the destructor the callback is never called again.
//
// Threads: any. A callback may drop its own Abo.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace vok {

class Abo {
 public:
  virtual ~Abo() = default;
};

class Meldeliste {
 public:
  Meldeliste() : kern_(std::make_shared<Kern>()) {}

  std::unique_ptr<Abo> hinzufuegen(std::function<void()> ruf) {
    std::lock_guard lock(kern_->liste);
    const auto nummer = ++kern_->letzte;
    kern_->eintraege.push_back({nummer, std::make_shared<std::function<void()>>(std::move(ruf))});
    return std::make_unique<Eintrag>(kern_, nummer);
  }

  void melden() {
    std::lock_guard rufLock(kern_->ruf);
    std::list<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> kopie;
    {
      std::lock_guard lock(kern_->liste);
      kopie = kern_->eintraege;
    }
    for (const auto& [nummer, ruf] : kopie) {
      bool da = false;
      {
        std::lock_guard lock(kern_->liste);
        for (const auto& e : kern_->eintraege) da = da || e.first == nummer;
      }
      if (da) (*ruf)();
    }
  }

  bool leer() const {
    std::lock_guard lock(kern_->liste);
    return kern_->eintraege.empty();
  }

 private:
  struct Kern {
    std::recursive_mutex ruf;  // held while callbacks run
    mutable std::mutex liste;
    std::list<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> eintraege;
    std::uint64_t letzte = 0;
  };
  class Eintrag final : public Abo {
   public:
    Eintrag(std::shared_ptr<Kern> kern, std::uint64_t nummer) : kern_(std::move(kern)), nummer_(nummer) {}
    ~Eintrag() override {
      std::lock_guard rufLock(kern_->ruf);
      std::lock_guard lock(kern_->liste);
      kern_->eintraege.remove_if([this](const auto& e) { return e.first == nummer_; });
    }

   private:
    std::shared_ptr<Kern> kern_;
    std::uint64_t nummer_;
  };

  std::shared_ptr<Kern> kern_;
};

}  // namespace vok
