#pragma once
// CPU time of another process, for benchmarks that measure the host or the
// helper from outside.

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace vok::bench {

// User plus system seconds of `pid` so far, from /proc; NaN when it is gone.
inline double prozessCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string zeile;
  std::getline(f, zeile);
  const auto klammer = zeile.rfind(')');
  if (klammer == std::string::npos) return NAN;
  std::istringstream rest(zeile.substr(klammer + 2));
  std::string feld;
  double utime = 0, stime = 0;
  // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && rest >> feld; ++i) {
    if (i == 14) utime = std::stod(feld);
    if (i == 15) stime = std::stod(feld);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace vok::bench
