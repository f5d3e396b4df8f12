#pragma once
// Restarting the program: the process is replaced (exec) by the program file
// given, started with the arguments of this run. No shell is involved and no
// second process is left waiting; the log is flushed first.
//
// Shared by the restart after a granted permission or an imported backup
// and by the restart into an installed update. Call it on the main loop:
// every other thread ends with the exec.

#include <filesystem>
#include <string>
#include <vector>

namespace vok::Neustart {

// The arguments this process was started with, argv[0] included.
std::vector<std::string> argumente();

// Does not return when it succeeds; otherwise the system's reason.
std::string ausfuehren(const std::filesystem::path& programm);

}  // namespace vok::Neustart
