#pragma once
// The text types a Wayland clipboard offers and reads, most specific first;
// the same list serves the remote-desktop session's clipboard and the
// compositor's data control.

#include <array>
#include <cstddef>

namespace vok::wl {

inline constexpr std::array<const char*, 5> textTypen = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                         "text/plain", "STRING", "TEXT"};
// STRING is Latin-1; the others are UTF-8.
inline constexpr std::size_t latin1Typ = 3;

}  // namespace vok::wl
