#pragma once
// Owning handles for the clipboard's xcb connection and libxcb's replies.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vok::ablage {

struct Trennen {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XVerbindung = std::unique_ptr<xcb_connection_t, Trennen>;

struct Freigeben {
  void operator()(void* p) const { std::free(p); }
};
// A reply, error or event allocated by libxcb.
template <class T>
using Antwort = std::unique_ptr<T, Freigeben>;

}  // namespace vok::ablage
