#pragma once
// Answers the helper's folder requests (kind 50) off the receive thread: at
// most `faeden` listings run at once ("vok.ordner"), at most `wartend` wait;
// a request beyond that gets the error answer at once. Answers go out as
// kind 51 on the bulk queue and may overtake each other.
//
// Threads: anfrage() from the receive thread; beenden() (and the
// destructor) by the session, which stops and joins the workers.

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "basis/Faden.h"
#include "netz/Verbindung.h"

namespace vok {

class Ordnerdienst {
 public:
  explicit Ordnerdienst(std::shared_ptr<Verbindung> v, std::size_t faeden = 2, std::size_t wartend = 8);
  ~Ordnerdienst();
  Ordnerdienst(const Ordnerdienst&) = delete;
  Ordnerdienst& operator=(const Ordnerdienst&) = delete;

  void anfrage(std::string pfad);
  void beenden();

 private:
  void arbeiten(std::stop_token halt);
  void ablehnen(const std::string& pfad);

  const std::shared_ptr<Verbindung> v_;
  const std::size_t faedenMax_, wartendMax_;
  std::mutex sperre_;
  std::deque<std::string> warteschlange_;
  std::list<Faden> faeden_;
  std::size_t laufend_ = 0;
  bool vorbei_ = false;
};

}  // namespace vok
