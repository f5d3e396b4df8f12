#pragma once
// Owning handles for the C libraries of the Wayland backend: sd-bus for the
// desktop's D-Bus interfaces, PipeWire for the screen-cast streams. One
// definition of each alias; nothing else in the backend frees these by hand.

#include <pipewire/pipewire.h>
#include <systemd/sd-bus.h>

#include <memory>

namespace vok::wl {

struct BusSchliessen {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusSchliessen>;

struct NachrichtLoesen {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Nachricht = std::unique_ptr<sd_bus_message, NachrichtLoesen>;

struct SteckplatzLoesen {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Steckplatz = std::unique_ptr<sd_bus_slot, SteckplatzLoesen>;

// An sd_bus_error that frees itself.
struct BusFehler {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusFehler() = default;
  BusFehler(const BusFehler&) = delete;
  BusFehler& operator=(const BusFehler&) = delete;
  ~BusFehler() { sd_bus_error_free(&e); }
  sd_bus_error* operator&() { return &e; }
  const char* text() const { return e.message != nullptr ? e.message : (e.name != nullptr ? e.name : ""); }
};

struct PwSchleifeLoesen {
  void operator()(pw_loop* l) const { pw_loop_destroy(l); }
};
using PwSchleife = std::unique_ptr<pw_loop, PwSchleifeLoesen>;

struct PwKontextLoesen {
  void operator()(pw_context* k) const { pw_context_destroy(k); }
};
using PwKontext = std::unique_ptr<pw_context, PwKontextLoesen>;

struct PwKernTrennen {
  void operator()(pw_core* k) const { pw_core_disconnect(k); }
};
using PwKern = std::unique_ptr<pw_core, PwKernTrennen>;

struct PwStromLoesen {
  void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};
using PwStrom = std::unique_ptr<pw_stream, PwStromLoesen>;

}  // namespace vok::wl
