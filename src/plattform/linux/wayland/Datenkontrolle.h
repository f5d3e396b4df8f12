#pragma once
// The clipboard of compositors that offer the data-control protocol
// (wlroots desktops such as sway): a client that reads and sets the seat's
// selection without a window of its own. The Wayland desktop uses it where
// its remote-desktop session has no clipboard.
//
// Lifecycle: each connection starts the thread "vok.ablage", which runs the
// display's event loop: it counts selection changes, serves our text to
// other programs and ends when the compositor goes away or the object is
// destroyed. The destructor gives the clipboard up.
// Threads: every method from any thread. lesen() blocks for at most its
// `frist`, setzen() for at most setzFrist; neither waits for the other.

#include <chrono>
#include <cstddef>
#include <memory>

#include "plattform/Zwischenablage.h"

namespace vok {

namespace datenkontrolle {
// The longest setzen() waits for the compositor to report our change.
inline constexpr std::chrono::milliseconds setzFrist{1000};
// How long another program may take to read our text; then its pipe is
// closed, so a reader that never reads costs the loop nothing.
inline constexpr std::chrono::milliseconds lieferFrist{2000};
// Readers served at once; a further one gets its pipe closed at once.
inline constexpr std::size_t lieferungenHoechstens = 16;
// The largest text read from another owner, whatever the caller allows.
inline constexpr std::size_t leseGrenze = 16u << 20;
// How often a lost or missing compositor is tried again, at most.
inline constexpr std::chrono::seconds neuVersuch{2};
}  // namespace datenkontrolle

// `anzeige` is a Wayland display name ("wayland-1") or socket path; nullptr
// means $WAYLAND_DISPLAY. Never nullptr: verfuegbar() is false while the
// compositor cannot be reached or offers no data control (no
// zwlr_data_control_manager_v1 global, or no seat); zahl() and verfuegbar()
// try again at most every two seconds (a try can take a second, so lesen()
// and setzen() only use a connection that is there). A lost connection adds one to the counter, since a
// change may have gone unseen.
//
// lesen() takes the first text type the owner offers of
// "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING" (Latin-1)
// and "TEXT", reads at most leseGrenze bytes whatever its bound, and gives
// valid UTF-8 (invalid bytes become U+FFFD).
std::unique_ptr<Zwischenablage> datenkontrollAblage(const char* anzeige = nullptr);

}  // namespace vok
