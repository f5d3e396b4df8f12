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

}  // namespace vok::groessen
