#pragma once
// The Wayland backend of the capture, input and clipboard contracts: one
// remote-desktop session of the compositor serves all three. On GNOME it is
// Mutter's own interface (no dialog, so unattended access works); elsewhere
// the desktop portal, whose dialog is the permission and whose restore
// token, kept in the keyring, is the remembered grant. Where the session
// has no clipboard, the compositor's data-control protocol serves as the
// clipboard when $WAYLAND_DISPLAY offers it (Datenkontrolle.h).
//
// Lifecycle: waylandDesktop() makes one Desktop per process; it outlives the
// services it hands out. The session starts when a capture run, a local-motion
// watcher or a clipboard watcher first needs it and ends a few seconds after
// the last of them is gone (the compositor shows a sharing indicator while
// it runs).
// Threads: any.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "plattform/Bildquelle.h"
#include "plattform/Eingabegeraet.h"
#include "plattform/Schluesselbund.h"
#include "plattform/Zwischenablage.h"

namespace vok {

class WaylandDesktop {
 public:
  enum class Weg { mutter, portal };

  virtual ~WaylandDesktop() = default;
  virtual Weg weg() const = 0;
  virtual Bildquelle& bildquelle() = 0;
  virtual Eingabegeraet& eingabegeraet() = 0;
  virtual Zwischenablage& zwischenablage() = 0;

  // Permission state without prompting: Mutter's interfaces are on the bus,
  // or the portal holds a grant (a restore token that has not gone stale).
  virtual bool freigegeben() = 0;
  // The same for input: the portal's dialog can share the screen alone.
  virtual bool steuerungFreigegeben() = 0;
  // Portal: opens the desktop's dialog now and keeps the grant's token;
  // true when the user allowed. Mutter: true while its interfaces are there.
  // Blocks until the user answers (at most `frist`), or until `halt` is
  // requested (the dialog closes, false): never on the main loop.
  virtual bool freigabeAnfragen(std::chrono::seconds frist, std::stop_token halt = {}) = 0;
};

// The longest the portal's dialog waits for the user.
inline constexpr std::chrono::seconds portalFrist{120};

// The keyring account of the portal's restore token.
inline constexpr const char* portalTokenKonto = "waylandFreigabe";

// nullptr when the session bus cannot be reached or offers neither way.
// `weg` forces one way (tests); otherwise Mutter where it is on the bus,
// else the portal. The keyring keeps the portal's token (may be nullptr:
// every start then asks).
std::unique_ptr<WaylandDesktop> waylandDesktop(Schluesselbund* schluesselbund,
                                               std::optional<WaylandDesktop::Weg> weg = std::nullopt);

}  // namespace vok
