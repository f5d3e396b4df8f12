/*
 * Blocks the asking thread on a condition variable until another thread settles its question or
 * the limit passes. The asker keeps its own shared_ptr, so a takeover of the slot leaves the
 * question it waits on intact.
 */
#include "zugang/Rueckfrage.h"

namespace vok {

bool Rueckfrage::fragen(const std::function<void(std::uint64_t)>& zeigen,
                        const std::function<void(std::uint64_t)>& vorbei) {
  auto frage = std::make_shared<Frage>();
  {
    std::lock_guard lock(sperre_);
    if (ende_) return false;
    frage->nummer = ++letzte_;
    aktuell_ = frage;
  }
  // Called without the lock, so the callback may itself call antworten(); wait_for tests the
  // predicate first, so an answer given that early is not lost.
  zeigen(frage->nummer);
  bool ja = false;
  bool nochAktuell = false;
  {
    std::unique_lock lock(sperre_);
    if (signal_.wait_for(lock, grenze_, [&] { return frage->beantwortet || ende_; })) ja = frage->ja;
    if (aktuell_ == frage) {
      aktuell_.reset();
      nochAktuell = true;
    }
  }
  if (nochAktuell) vorbei(frage->nummer);
  return ja;
}

bool Rueckfrage::antworten(bool ja, std::optional<std::uint64_t> nummer) {
  {
    std::lock_guard lock(sperre_);
    if (!aktuell_ || aktuell_->beantwortet || (nummer && *nummer != aktuell_->nummer)) return false;
    aktuell_->ja = ja;
    aktuell_->beantwortet = true;
  }
  signal_.notify_all();
  return true;
}

void Rueckfrage::alleAblehnen() {
  {
    std::lock_guard lock(sperre_);
    ende_ = true;
    if (aktuell_) aktuell_->beantwortet = true;
  }
  signal_.notify_all();
}

}  // namespace vok
