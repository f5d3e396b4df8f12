#pragma once
// X11 backends of the capture and input contracts. `display` is an X
// display name (":1"); nullptr means $DISPLAY.

#include <memory>

#include "plattform/Bildquelle.h"
#include "plattform/Eingabegeraet.h"
#include "plattform/Plattform.h"

namespace vok {

// Capture through XCB: RandR monitors, MIT-SHM (GetImage without it),
// DAMAGE for change detection, XFixes for the pointer image. Never nullptr;
// an unreachable server shows as an empty display list and failing runs.
std::unique_ptr<Bildquelle> x11Bildquelle(const char* display = nullptr);

// Injection through XTest, local-motion watching through XInput 2 raw
// events. nullptr when the display cannot be opened or lacks XTEST.
std::unique_ptr<Eingabegeraet> x11Eingabegeraet(const char* display = nullptr);

// Screen-recording permission: $DISPLAY opens and pixels can be read
// (through MIT-SHM, else GetImage).
// Accessibility permission: $DISPLAY offers XTEST. Both keep one connection
// between calls and are cheap enough for a once-a-second poll; any thread.
bool x11BildschirmFrei();
bool x11SteuerungFrei();

// A request's check on a fresh connection to $DISPLAY: permitted, or the
// reason word ("anzeige", "xserver", "pixel", "xtest"). Any thread; a grant
// found here also refreshes what the two checks above report.
Freigabelage x11FreigabePruefen(FreigabeArt art);

}  // namespace vok
