#pragma once
// Writing a whole buffer to a descriptor, across short writes and signals
// (on failure errno says why); reading one to its end within a deadline and
// a cap, as another program's answer through a pipe is read.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vok {

inline bool allesSchreiben(int fd, std::string_view daten) {
  while (!daten.empty()) {
    const ssize_t w = ::write(fd, daten.data(), daten.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Nothing taken and no error: it would never end.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    daten.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Everything until the writer closes; none when it sends more than
// `hoechstens` bytes, does not finish by `bis`, or reading fails.
inline std::optional<std::string> allesLesen(int fd, std::size_t hoechstens,
                                             std::chrono::steady_clock::time_point bis) {
  std::string text;
  char puffer[16384];
  for (;;) {
    const auto rest =
        std::chrono::ceil<std::chrono::milliseconds>(bis - std::chrono::steady_clock::now()).count();
    if (rest <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest, 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) continue;  // the deadline is checked above
    const auto n = ::read(fd, puffer, sizeof puffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    if (static_cast<std::size_t>(n) > hoechstens - text.size()) return std::nullopt;
    text.append(puffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vok
