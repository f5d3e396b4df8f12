#pragma once
// The consent question: one slot. A question asked while another is still
// pending takes the slot over, so an answer always goes to the most recent
// question and the older one runs out unanswered. Each question has a
// number, so an answer meant for an older card cannot answer a newer one.
//
// Threads: fragen() blocks its connection thread for at most the limit;
// antworten() and alleAblehnen() from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vok {

class Rueckfrage {
 public:
  static constexpr std::chrono::seconds frist{60};

  explicit Rueckfrage(std::chrono::milliseconds grenze = frist) : grenze_(grenze) {}

  // Asks: `zeigen(nummer)` shows the question, then the thread waits for an
  // answer or the limit; `vorbei(nummer)` runs afterwards when no newer
  // question took the slot meanwhile (the card goes). True only for yes.
  bool fragen(const std::function<void(std::uint64_t nummer)>& zeigen,
              const std::function<void(std::uint64_t nummer)>& vorbei);
  // Answers question `nummer`, or the pending one when none is given. False
  // when that question is no longer pending.
  bool antworten(bool ja, std::optional<std::uint64_t> nummer = std::nullopt);
  // Declines every waiting question at once (the service stops).
  void alleAblehnen();

 private:
  struct Frage {
    std::uint64_t nummer = 0;
    bool beantwortet = false;
    bool ja = false;
  };

  const std::chrono::milliseconds grenze_;
  std::mutex sperre_;
  std::condition_variable signal_;
  std::shared_ptr<Frage> aktuell_;
  std::uint64_t letzte_ = 0;
  bool ende_ = false;
};

}  // namespace vok
