#pragma once
// The sound system on Linux: PulseAudio's asynchronous API, which PipeWire
// serves as well. Each output and input has its own connection and its own
// loop thread ("vok.wiedergabe", "vok.mikrofon"). The server is never
// started by us: without one, outputs report gestoert and inputs fail.

#include <memory>

#include "plattform/Tonanlage.h"

namespace vok {

std::unique_ptr<Tonanlage> pulseTonanlage();

}  // namespace vok
