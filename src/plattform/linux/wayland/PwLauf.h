#pragma once
// A capture run on one PipeWire stream of a remote-desktop session.

#include <memory>

#include "basis/Fd.h"
#include "plattform/Bildquelle.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/Zeigerstand.h"

namespace vok::wl {

// `halt` keeps the session alive while the run exists; `pipewire` is the
// session's PipeWire connection (invalid: the default daemon). The run's
// PipeWire loop is driven by naechstes() on the caller's thread; buffers are
// taken as they arrive on the data thread of the run's PipeWire context
// (PipeWire's own), which reports the pointer position to `stand`.
Bildquelle::Oeffnung pwLaufOeffnen(std::shared_ptr<void> halt, const Strom& strom, Fd pipewire,
                                   Zeigerstand& stand);

}  // namespace vok::wl
