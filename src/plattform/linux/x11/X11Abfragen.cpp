/*
 * Probes an open X connection by sending real requests and waiting for the replies, so each query
 * blocks for at least one round trip. A missing reply counts as "no", whether the server refused
 * or the connection broke. The extension checks come in two steps, presence and then version, and
 * shmGeht() builds on shmDa() before it tries an actual attach.
 */
#include "plattform/linux/x11/X11Abfragen.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xtest.h>

#include <string>

namespace vok::xcb {

namespace {
Bildschirm ganzerSchirm(const xcb_screen_t* s) {
  Bildschirm b;
  b.id = s->root;
  b.breite = b.pixelBreite = s->width_in_pixels;
  b.hoehe = b.pixelHoehe = s->height_in_pixels;
  b.haupt = true;
  b.name = "screen";
  return b;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  Antwort<xcb_get_atom_name_reply_t> a(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!a) return {};
  // The name in the reply is not null-terminated, so its length has to be passed along.
  return std::string(xcb_get_atom_name_name(a.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(a.get())));
}
}  // namespace

std::vector<Bildschirm> monitore(xcb_connection_t* c, const xcb_screen_t* s) {
  std::vector<Bildschirm> liste;
  Antwort<xcb_randr_query_version_reply_t> v(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // Monitors came with RandR 1.5, so a server answering 1.4 gets the root screen as its single
  // entry. On a broken connection the list stays empty instead.
  if (!v || (v->major_version == 1 && v->minor_version < 5)) {
    if (xcb_connection_has_error(c) == 0) liste.push_back(ganzerSchirm(s));
    return liste;
  }
  // The last argument, 1, asks for active monitors only.
  Antwort<xcb_randr_get_monitors_reply_t> m(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, s->root, 1), nullptr));
  if (!m) return liste;
  bool hauptDa = false;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    Bildschirm b;
    // An output's id stays put across mode changes; monitors made of no
    // output (xrandr --setmonitor ... none) only have their name.
    b.id = info->nOutput > 0 ? xcb_randr_monitor_info_outputs(info)[0] : info->name;
    b.x = info->x;
    b.y = info->y;
    b.breite = b.pixelBreite = info->width;
    b.hoehe = b.pixelHoehe = info->height;
    // Only the first monitor marked primary gets the flag; a later one is listed without it.
    b.haupt = info->primary != 0 && !hauptDa;
    hauptDa = hauptDa || b.haupt;
    b.name = atomName(c, info->name);
    if (b.breite > 0 && b.hoehe > 0) liste.push_back(std::move(b));
  }
  if (!hauptDa && !liste.empty()) liste.front().haupt = true;
  if (liste.empty()) liste.push_back(ganzerSchirm(s));
  return liste;
}

bool shmDa(xcb_connection_t* c) {
  const auto* e = xcb_get_extension_data(c, &xcb_shm_id);
  // Must come before the version query: libxcb shuts down the connection when a request of an
  // absent extension is sent.
  if (e == nullptr || e->present == 0) return false;
  Antwort<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  return v != nullptr;
}

bool shmGeht(xcb_connection_t* c) {
  if (!shmDa(c)) return false;
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* a = shmat(id, nullptr, 0);
  bool ok = false;
  if (a != reinterpret_cast<void*>(-1)) {
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    Antwort<xcb_generic_error_t> fehler(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 1)));
    // A broken connection can also leave no error object, so its state is checked too.
    ok = !fehler && xcb_connection_has_error(c) == 0;
    if (ok) xcb_shm_detach(c, seg);
    xcb_flush(c);
    shmdt(a);
  }
  // Removal waits until the checked attach has been answered, as the server needs a valid id to
  // attach. It also runs when shmat() failed, so no segment outlives the probe.
  shmctl(id, IPC_RMID, nullptr);
  return ok;
}

bool xtestDa(xcb_connection_t* c) {
  const auto* e = xcb_get_extension_data(c, &xcb_test_id);
  if (e == nullptr || e->present == 0) return false;
  Antwort<xcb_test_get_version_reply_t> v(
      xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
  return v != nullptr;
}

bool pixelLesbar(xcb_connection_t* c, const xcb_screen_t* bildschirm) {
  if (bildschirm == nullptr) return false;
  Antwort<xcb_get_image_reply_t> bild(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, bildschirm->root, 0, 0, 1, 1, ~0U), nullptr));
  return bild != nullptr;
}

}  // namespace vok::xcb
