#pragma once
// Writing a whole buffer to a descriptor, across short writes and signals.
// On failure errno says why.

#include <unistd.h>

#include <cerrno>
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

}  // namespace vok
