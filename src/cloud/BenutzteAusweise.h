#pragma once
// Identity tokens already used, so that one token opens at most one session
// while it is valid, also across a restart of the program.
//
// A token is reserved when it is looked up and stays reserved while its check
// runs; the check confirms it (kept until the given second) or releases it.
// So two connections presenting the same token at once cannot both pass.
// Only SHA-256 hashes are kept, in memory and in a 0600 file (one line
// "<hex hash> <until, seconds since 1970>" per token) that is replaced
// atomically after every confirmation and read on first use. Entries whose
// second has passed are dropped.
//
// Threads: every call from any thread; one lock guards the table and is
// never held across a request; the file is written outside it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vok {

class BenutzteAusweise {
 public:
  explicit BenutzteAusweise(std::filesystem::path datei);

  // Drops entries that expired by `jetzt`, then reserves the token. False
  // when it is reserved or used.
  bool reservieren(std::string_view token, std::int64_t jetzt);
  // The check accepted the token: refused until `bis` (inclusive of earlier
  // seconds); written through to the file.
  void bestaetigen(std::string_view token, std::int64_t bis);
  // The check refused the token or ran out of time: usable again.
  void freigeben(std::string_view token);

  std::size_t anzahl() const;
  const std::filesystem::path& datei() const { return datei_; }

  // Releases the reservation unless confirmed.
  class Reservierung {
   public:
    Reservierung(BenutzteAusweise& buch, std::string_view token) : buch_(buch), token_(token) {}
    ~Reservierung() {
      if (!bestaetigt_) buch_.freigeben(token_);
    }
    Reservierung(const Reservierung&) = delete;
    Reservierung& operator=(const Reservierung&) = delete;
    void bestaetigen(std::int64_t bis) {
      buch_.bestaetigen(token_, bis);
      bestaetigt_ = true;
    }

   private:
    BenutzteAusweise& buch_;
    std::string_view token_;
    bool bestaetigt_ = false;
  };

 private:
  struct Eintrag {
    std::int64_t bis = 0;
    bool reserviert = false;
  };
  static std::string hash(std::string_view token);
  void ladenGesperrt();
  void speichern();

  std::filesystem::path datei_;
  mutable std::mutex sperre_;
  std::map<std::string, Eintrag> eintraege_;
  bool geladen_ = false;
  // Serialises writers: each writes the table as it is when it holds this.
  std::mutex dateiSperre_;
};

}  // namespace vok
