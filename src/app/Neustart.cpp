#include "app/Neustart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/Protokoll.h"

namespace vok::Neustart {

std::vector<std::string> argumente() {
  // The kernel keeps the original argument vector; nothing of ours rewrites it.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string roh((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t anfang = 0;
  while (anfang < roh.size()) {
    auto ende = roh.find('\0', anfang);
    if (ende == std::string::npos) ende = roh.size();
    args.emplace_back(roh, anfang, ende - anfang);
    anfang = ende + 1;
  }
  return args;
}

std::string ausfuehren(const std::filesystem::path& programm) {
  auto args = argumente();
  if (args.empty()) args.push_back(programm.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Protokoll::warten();
  std::fflush(nullptr);
  ::setenv(marke, std::to_string(::getpid()).c_str(), 1);
  // Nothing of this process but standard input, output and error reaches the
  // new one (libcurl's wake-up pair, for one, is not close-on-exec).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execv(programm.c_str(), argv.data());
  const std::string grund = std::strerror(errno);
  ::unsetenv(marke);
  return grund;
}

bool nachNeustart() {
  const char* m = std::getenv(marke);
  return m != nullptr && std::to_string(::getpid()) == m;
}

}  // namespace vok::Neustart
