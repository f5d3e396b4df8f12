#pragma once
// Size and rate rules of a capture run.

#include <chrono>
#include <utility>

#include "plattform/Bildquelle.h"

namespace vok::groessen {

// A display's size in pixels: its mode's size, or twice its size in points
// when no mode is known.
std::pair<int, int> pixel(const Bildschirm& b);

// Picture size for a display of pw x ph pixels: the longer side at most
// `maxSeite`, never enlarged, each side even and at least 2.
std::pair<int, int> aufnahme(int pw, int ph, int maxSeite);

// Frames per second clamped to 2...30.
int bildrate(int fps);

// Minimum time between two pictures at `fps` (clamped as above).
std::chrono::nanoseconds abstand(int fps);

// When the next picture may come, after one taken at `zeit` while pictures
// were allowed from `frei` on. While pictures come back to back they stay on
// the grid of `abstand`, so the time spent on each does not stretch the
// interval; a picture after a pause starts a new grid. An eighth of the
// interval is slack for the delay between the grid point and the picture.
std::chrono::steady_clock::time_point naechstesBild(std::chrono::steady_clock::time_point frei,
                                                    std::chrono::steady_clock::time_point zeit,
                                                    std::chrono::nanoseconds abstand);

}  // namespace vok::groessen
