/*
 * Keeps two separate records of each request, a counter for the statistics and a flag that
 * pruefen() turns into a needed key frame.
 */
#include "sitzung/Schluesselbilder.h"

#include <utility>

namespace vok {

void Schluesselbilder::anfrage() {
  {
    std::lock_guard lock(sperre_);
    ++anfragen_;
  }
  gewuenscht_ = true;
}

void Schluesselbilder::pruefen() {
  if (gewuenscht_ && uhr_() - letzter_ >= abstand) {
    noetig_ = true;
    gewuenscht_ = false;
  }
}

void Schluesselbilder::erzeugt(bool schluessel) {
  noetig_ = false;
  // Only key frames restart the one-second wait.
  if (schluessel) letzter_ = uhr_();
}

int Schluesselbilder::anfragenNehmen() {
  std::lock_guard lock(sperre_);
  return std::exchange(anfragen_, 0);
}

}  // namespace vok
