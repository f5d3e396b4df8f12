#pragma once
// Owning handles for libwayland-client and the data-control protocol: one
// definition of each alias; nothing in the backend frees these by hand.
// Destroying a protocol object sends its destructor request where the
// protocol has one, so the compositor forgets it too.

#include <wayland-client.h>

#include <memory>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace vok::wl {

struct AnzeigeTrennen {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
using Anzeige = std::unique_ptr<wl_display, AnzeigeTrennen>;

struct RegisterLoesen {
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};
using Register = std::unique_ptr<wl_registry, RegisterLoesen>;

struct SitzLoesen {
  void operator()(wl_seat* s) const { wl_seat_destroy(s); }
};
using Sitz = std::unique_ptr<wl_seat, SitzLoesen>;

struct RueckrufLoesen {
  void operator()(wl_callback* c) const { wl_callback_destroy(c); }
};
using Rueckruf = std::unique_ptr<wl_callback, RueckrufLoesen>;

struct KontrolleLoesen {
  void operator()(zwlr_data_control_manager_v1* m) const { zwlr_data_control_manager_v1_destroy(m); }
};
using Kontrolle = std::unique_ptr<zwlr_data_control_manager_v1, KontrolleLoesen>;

struct KontrollgeraetLoesen {
  void operator()(zwlr_data_control_device_v1* g) const { zwlr_data_control_device_v1_destroy(g); }
};
using Kontrollgeraet = std::unique_ptr<zwlr_data_control_device_v1, KontrollgeraetLoesen>;

struct DatenquelleLoesen {
  void operator()(zwlr_data_control_source_v1* q) const { zwlr_data_control_source_v1_destroy(q); }
};
using Datenquelle = std::unique_ptr<zwlr_data_control_source_v1, DatenquelleLoesen>;

struct DatenangebotLoesen {
  void operator()(zwlr_data_control_offer_v1* a) const { zwlr_data_control_offer_v1_destroy(a); }
};
using Datenangebot = std::unique_ptr<zwlr_data_control_offer_v1, DatenangebotLoesen>;

}  // namespace vok::wl
