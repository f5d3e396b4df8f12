#pragma once
// Names of received files: what the helper calls a file becomes one safe
// name in the receive folder, and a name not yet taken there is reserved
// atomically (an empty placeholder created with O_EXCL, never through a
// link), so two transfers, or a transfer and another program, never share a
// file.

#include <optional>
#include <string>
#include <string_view>

namespace vok {

namespace freierName {

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t laengste = 255;

// The helper's name reduced to one safe component: the last path component,
// ':' and control characters (NUL included) replaced by '_', "", "." and
// ".." become "Datei", cut to `laengste` bytes on a character boundary
// (the extension is kept).
std::string bereinigt(std::string_view name);

// The n-th candidate for a cleaned name: n = 1 is the name itself, then
// "base (n).ext" or "base (n)"; the base is shortened so the result fits.
std::string kandidat(const std::string& name, int n);

// Creates the first free candidate in the folder `ordner` (a descriptor) as
// an empty placeholder and returns its name; none (errno set) when the
// folder refuses or no candidate is free.
std::optional<std::string> reservieren(int ordner, std::string_view name);

}  // namespace freierName

}  // namespace vok
