#pragma once
// Restarting the program: the process is replaced (exec) by the program file
// given, started with the arguments of this run. No shell is involved and no
// second process is left waiting; the log is flushed first.
//
// Shared by the restart after a granted permission or an imported backup
// and by the restart into an installed update. Call it on the main loop:
// every other thread ends with the exec.
//
// The new program finds `marke` set to this process's id (which exec
// keeps): it is the same program coming back, and a name this process held
// on the session bus may take a moment to be free.

#include <filesystem>
#include <string>
#include <vector>

namespace vok::Neustart {

inline constexpr const char* marke = "VOK_NEUSTART";

// The arguments this process was started with, argv[0] included.
std::vector<std::string> argumente();

// Does not return when it succeeds; otherwise the system's reason.
std::string ausfuehren(const std::filesystem::path& programm);

// This process came from ausfuehren(): `marke` names its own id.
bool nachNeustart();

}  // namespace vok::Neustart
