// Capture through XCB. One connection per run, owned by the run's thread;
// the display list uses a cached connection of its own.

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "basis/Wecker.h"
#include "basis/Zeitmarken.h"
#include "plattform/linux/x11/X11.h"
#include "plattform/linux/x11/X11Abfragen.h"

namespace vok {

namespace {

using Uhr = std::chrono::steady_clock;

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A SysV segment attached here and in the server. It is private (0600) and
// marked for removal as soon as the server holds it, so it vanishes with the
// last detach even if this process crashes.
class ShmSegment {
 public:
  ShmSegment(xcb_connection_t* c, std::size_t groesse) : c_(c) {
    id_ = shmget(IPC_PRIVATE, groesse, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* a = shmat(id_, nullptr, 0);
    if (a == reinterpret_cast<void*>(-1)) {
      shmctl(id_, IPC_RMID, nullptr);
      return;
    }
    adresse_ = static_cast<std::uint8_t*>(a);
    seg_ = xcb_generate_id(c);
    xcb::Antwort<xcb_generic_error_t> fehler(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg_, static_cast<std::uint32_t>(id_), 0)));
    shmctl(id_, IPC_RMID, nullptr);
    if (fehler) {
      seg_ = 0;
      shmdt(adresse_);
      adresse_ = nullptr;
    }
  }
  ~ShmSegment() {
    if (seg_ != 0 && xcb_connection_has_error(c_) == 0) {
      xcb_shm_detach(c_, seg_);
      xcb_flush(c_);
    }
    if (adresse_ != nullptr) shmdt(adresse_);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  bool ok() const { return adresse_ != nullptr && seg_ != 0; }
  std::uint8_t* adresse() const { return adresse_; }
  xcb_shm_seg_t seg() const { return seg_; }

 private:
  xcb_connection_t* c_;
  int id_ = -1;
  std::uint8_t* adresse_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
};

// True when the server's pixels are 32-bit little-endian with blue in the
// low byte, the only layout the core reads.
bool bgrx(xcb_connection_t* c, const xcb_screen_t* s) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool bpp32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == s->root_depth) bpp32 = f.data->bits_per_pixel == 32;
  }
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == s->root_visual) {
        return bpp32 && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
               v.data->blue_mask == 0xFF;
      }
    }
  }
  return false;
}

class X11Lauf final : public Aufnahmelauf {
 public:
  X11Lauf(xcb::Verbindung c, xcb_screen_t* s, Bildschirm ziel)
      : c_(std::move(c)), s_(s), ziel_(std::move(ziel)) {}

  // Sets up SHM (or notes its absence), DAMAGE, XFixes and RandR events.
  bool einrichten(Quellfehler& fehler) {
    xcb_connection_t* c = c_.get();
    if (!bgrx(c, s_)) {
      fehler = {"Pixelformat nicht unterstützt (Tiefe " + std::to_string(s_->root_depth) + ")", 0};
      return false;
    }
    if (!weck_.gueltig()) {
      fehler = {std::strerror(errno), errno};
      return false;
    }
    if (xcb::shmDa(c)) {
      // The kept picture, then room for the changed areas of one grab (at
      // most half the picture; more is read whole).
      const std::size_t bild = static_cast<std::size_t>(ziel_.breite) * ziel_.hoehe * 4;
      auto seg = std::make_unique<ShmSegment>(c, bild + bild / 2 + 4);
      if (seg->ok()) shm_ = std::move(seg);
    }
    xcb::Antwort<xcb_damage_query_version_reply_t> dv(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    xcb::Antwort<xcb_xfixes_query_version_reply_t> fv(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!dv || !fv) {
      fehler = {"DAMAGE oder XFIXES fehlt", 0};
      return false;
    }
    damageBasis_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    fixesBasis_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
    randrBasis_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, s_->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    region_ = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region_, 0, nullptr);
    bewegungWaehlen();
    xcb_xfixes_select_cursor_input(c, s_->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_randr_select_input(c, s_->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    xcb_flush(c);
    if (xcb_connection_has_error(c) != 0) {
      fehler = {"Verbindung zum X-Server verloren", xcb_connection_has_error(c)};
      return false;
    }
    return true;
  }

  ~X11Lauf() override {
    if (damage_ != 0 && xcb_connection_has_error(c_.get()) == 0) xcb_damage_destroy(c_.get(), damage_);
    if (region_ != 0 && xcb_connection_has_error(c_.get()) == 0) xcb_xfixes_destroy_region(c_.get(), region_);
    shm_.reset();
  }

  void aufwecken() override { weck_.wecken(); }

  Lieferung naechstes(Uhr::time_point bis) override {
    xcb_connection_t* c = c_.get();
    Lieferung l;
    for (;;) {
      if (!ereignisse(l)) return l;
      // Monitors defined or removed by name (RandR SetMonitor/DeleteMonitor)
      // send no event, so the geometry is also checked once a second.
      if (Uhr::now() >= kontrolle_) {
        kontrolle_ = Uhr::now() + std::chrono::seconds(1);
        if (!geometriePruefen(l)) return l;
      }
      if (!zeigerPruefen()) return verloren();
      // Events read along with the pointer's reply sit in libxcb's queue,
      // where poll() cannot see them: take them now. Motion among them may
      // have come after the pointer was read: look again.
      bewegt_ = false;
      if (!ereignisse(l)) return l;
      if (erstes_ || geaendert_) return grabben();
      if (bewegt_) continue;
      const auto jetzt = Uhr::now();
      if (jetzt >= bis) return l;
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {weck_.fd(), POLLIN, 0}};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(bis - jetzt).count();
      if (::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 1000))) < 0 && errno != EINTR)
        return verloren();
      if (fds[0].revents & POLLIN) zeitmarken::setzen(zeitmarken::Stufe::geweckt);
      if (fds[1].revents & POLLIN) {
        weck_.leeren();
        l.lage = Lage::unveraendert;
        return l;
      }
    }
  }

 private:
  Lieferung verloren() {
    Lieferung l;
    l.lage = Lage::ende;
    l.fehler = {"Verbindung zum X-Server verloren", xcb_connection_has_error(c_.get())};
    return l;
  }

  // Handles queued events; false when the run is over (`l` says why).
  bool ereignisse(Lieferung& l) {
    xcb_connection_t* c = c_.get();
    bool randr = false;
    while (xcb::Antwort<xcb_generic_event_t> e{xcb_poll_for_event(c)}) {
      const std::uint8_t typ = e->response_type & 0x7F;
      if (typ == damageBasis_ + XCB_DAMAGE_NOTIFY) {
        const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e.get());
        // The damage object reports only when it becomes non-empty: damage on
        // our display stays in it until the grab takes it; damage elsewhere
        // is taken now, so the next change reports again.
        const int x = d->area.x + d->geometry.x, y = d->area.y + d->geometry.y;
        if (x < ziel_.x + ziel_.breite && x + d->area.width > ziel_.x && y < ziel_.y + ziel_.hoehe &&
            y + d->area.height > ziel_.y) {
          geaendert_ = true;
        } else {
          schadenHolen();
        }
      } else if (typ == XCB_GE_GENERIC) {
        bewegt_ = true;  // XInput 2 raw motion, the only generic events selected
      } else if (typ == fixesBasis_ + XCB_XFIXES_CURSOR_NOTIFY) {
        zeigerBildNeu_ = true;
      } else if (typ == randrBasis_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                 typ == randrBasis_ + XCB_RANDR_NOTIFY) {
        randr = true;
      }
    }
    if (xcb_connection_has_error(c) != 0) {
      l = verloren();
      return false;
    }
    if (randr) return geometriePruefen(l);
    return true;
  }

  bool geometriePruefen(Lieferung& l) {
    for (const auto& b : xcb::monitore(c_.get(), s_)) {
      if (b.id != ziel_.id) continue;
      if (b.x == ziel_.x && b.y == ziel_.y && b.breite == ziel_.breite && b.hoehe == ziel_.hoehe) return true;
      l.lage = Lage::geaendert;
      return false;
    }
    if (xcb_connection_has_error(c_.get()) != 0) {
      l = verloren();
    } else {
      l.lage = Lage::ende;
      l.fehler = {"Bildschirm entfernt", 0};
    }
    return false;
  }

  // Pointer position and, after a shape change, its image; moves count as change.
  bool zeigerPruefen() {
    xcb_connection_t* c = c_.get();
    if (zeigerBildNeu_ || erstes_) {
      xcb::Antwort<xcb_xfixes_get_cursor_image_reply_t> bild(
          xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
      if (bild) {
        hotX_ = bild->xhot, hotY_ = bild->yhot;
        zeiger_.breite = bild->width, zeiger_.hoehe = bild->height;
        const std::uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(bild.get());
        zeiger_.argb.assign(p, p + static_cast<std::size_t>(bild->width) * bild->height);
      }
      if (zeigerBildNeu_) geaendert_ = true;
      zeigerBildNeu_ = false;
    }
    xcb::Antwort<xcb_query_pointer_reply_t> ort(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, s_->root), nullptr));
    if (!ort) return xcb_connection_has_error(c) == 0;
    const int x = ort->root_x - hotX_ - ziel_.x, y = ort->root_y - hotY_ - ziel_.y;
    if (x != zeiger_.x || y != zeiger_.y) geaendert_ = true;
    zeiger_.x = x, zeiger_.y = y;
    return true;
  }

  // Pointer motion (XInput 2 raw events) wakes the wait, so a moved pointer
  // is seen at once rather than at the next deadline. Without XInput 2 the
  // pointer is still checked at every deadline.
  void bewegungWaehlen() {
    xcb_connection_t* c = c_.get();
    const auto* e = xcb_get_extension_data(c, &xcb_input_id);
    if (e == nullptr || e->present == 0) return;
    xcb::Antwort<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
    if (!v || v->major_version < 2) return;
    struct {
      xcb_input_event_mask_t kopf;
      std::uint32_t maske;
    } auswahl{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(c, s_->root, 1, &auswahl.kopf);
  }

  // Takes the damage collected so far (and re-arms its report): the parts on
  // our display join `offen_`. A failed fetch makes the next grab whole.
  void schadenHolen() {
    xcb_connection_t* c = c_.get();
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    xcb::Antwort<xcb_xfixes_fetch_region_reply_t> r(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    if (!r) {
      alles_ = geaendert_ = true;
      return;
    }
    const xcb_rectangle_t* e = xcb_xfixes_fetch_region_rectangles(r.get());
    const int n = xcb_xfixes_fetch_region_rectangles_length(r.get());
    for (int i = 0; i < n; ++i) {
      merken({e[i].x - ziel_.x, e[i].y - ziel_.y, e[i].width, e[i].height});
    }
  }

  // Notes an area of the display (clipped) as to be read again.
  void merken(Rechteck r) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.breite, ziel_.breite), y1 = std::min(r.y + r.hoehe, ziel_.hoehe);
    if (x1 <= x0 || y1 <= y0) return;
    geaendert_ = true;
    if (alles_) return;
    // A region of many pieces is read whole rather than piece by piece.
    if (offen_.size() >= 128) {
      alles_ = true;
      offen_.clear();
      return;
    }
    offen_.push_back({x0, y0, x1 - x0, y1 - y0});
  }

  Lieferung grabben() {
    xcb_connection_t* c = c_.get();
    Lieferung l;
    zeitmarken::setzen(zeitmarken::Stufe::lesen);
    l.zeit = Uhr::now();
    schadenHolen();
    // Where the core drew the pointer into the kept picture is read again.
    merken(zeigerGemalt_);
    zeigerGemalt_ = {};
    std::size_t flaeche = 0;
    for (const auto& r : offen_) flaeche += static_cast<std::size_t>(r.breite) * r.hoehe;
    const std::size_t alle = static_cast<std::size_t>(ziel_.breite) * ziel_.hoehe;
    const bool ganz = erstes_ || alles_ || !shm_ || flaeche > alle / 2;
    erstes_ = geaendert_ = alles_ = false;
    const bool gelesen = ganz ? ganzLesen(l) : teileLesen();
    if (!gelesen) {
      offen_.clear();
      alles_ = true;  // the kept picture is no longer known to be whole
      // The area no longer fits the screen (a change whose event is still on
      // its way) or the server is gone.
      if (xcb_connection_has_error(c) != 0) return verloren();
      if (!geometriePruefen(l)) return l;
      l.lage = Lage::geaendert;
      return l;
    }
    if (shm_) l.bild = {shm_->adresse(), ziel_.breite, ziel_.hoehe, ziel_.breite * 4};
    l.lage = Lage::bild;
    l.ganz = ganz;
    if (!ganz) l.geaendert = std::move(offen_);
    offen_.clear();
    if (!zeiger_.argb.empty()) {
      l.zeiger = &zeiger_;
      zeigerGemalt_ = {zeiger_.x, zeiger_.y, zeiger_.breite, zeiger_.hoehe};
    }
    zeitmarken::setzen(zeitmarken::Stufe::gelesen);
    return l;
  }

  bool ganzLesen(Lieferung& l) {
    xcb_connection_t* c = c_.get();
    const auto x = static_cast<std::int16_t>(ziel_.x), y = static_cast<std::int16_t>(ziel_.y);
    const auto w = static_cast<std::uint16_t>(ziel_.breite), h = static_cast<std::uint16_t>(ziel_.hoehe);
    xcb_generic_error_t* f = nullptr;
    bool ok = false;
    if (shm_) {
      xcb::Antwort<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
          c, xcb_shm_get_image(c, s_->root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->seg(), 0), &f));
      ok = r != nullptr;
    } else {
      bild_.reset(
          xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s_->root, x, y, w, h, ~0u), &f));
      if (bild_ && xcb_get_image_data_length(bild_.get()) >= ziel_.breite * ziel_.hoehe * 4) {
        l.bild = {xcb_get_image_data(bild_.get()), ziel_.breite, ziel_.hoehe, ziel_.breite * 4};
        ok = true;
      }
    }
    xcb::Antwort<xcb_generic_error_t> fehler(f);
    return ok;
  }

  // Reads every area of `offen_` into the room behind the kept picture (all
  // requests first, then the replies), then copies each into place.
  bool teileLesen() {
    xcb_connection_t* c = c_.get();
    const std::size_t bild = static_cast<std::size_t>(ziel_.breite) * ziel_.hoehe * 4;
    std::vector<std::pair<xcb_shm_get_image_cookie_t, std::size_t>> anfragen;
    anfragen.reserve(offen_.size());
    std::size_t platz = bild;
    for (const auto& r : offen_) {
      anfragen.emplace_back(
          xcb_shm_get_image(c, s_->root, static_cast<std::int16_t>(ziel_.x + r.x),
                            static_cast<std::int16_t>(ziel_.y + r.y), static_cast<std::uint16_t>(r.breite),
                            static_cast<std::uint16_t>(r.hoehe), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->seg(),
                            static_cast<std::uint32_t>(platz)),
          platz);
      platz += static_cast<std::size_t>(r.breite) * r.hoehe * 4;
    }
    bool ok = true;
    for (std::size_t i = 0; i < anfragen.size(); ++i) {
      xcb_generic_error_t* f = nullptr;
      xcb::Antwort<xcb_shm_get_image_reply_t> antwort(xcb_shm_get_image_reply(c, anfragen[i].first, &f));
      xcb::Antwort<xcb_generic_error_t> fehler(f);
      if (!antwort) {
        ok = false;
        continue;
      }
      if (!ok) continue;
      const Rechteck& r = offen_[i];
      const std::size_t zeile = static_cast<std::size_t>(r.breite) * 4;
      const std::uint8_t* von = shm_->adresse() + anfragen[i].second;
      std::uint8_t* nach = shm_->adresse() + (static_cast<std::size_t>(r.y) * ziel_.breite + r.x) * 4;
      for (int j = 0; j < r.hoehe; ++j) {
        std::memcpy(nach, von, zeile);
        von += zeile;
        nach += static_cast<std::size_t>(ziel_.breite) * 4;
      }
    }
    return ok;
  }

  xcb::Verbindung c_;
  xcb_screen_t* s_;
  Bildschirm ziel_;
  Wecker weck_;
  std::unique_ptr<ShmSegment> shm_;
  xcb::Antwort<xcb_get_image_reply_t> bild_;
  xcb_damage_damage_t damage_ = 0;
  xcb_xfixes_region_t region_ = 0;
  std::uint8_t damageBasis_ = 0, fixesBasis_ = 0, randrBasis_ = 0;
  bool erstes_ = true, geaendert_ = false, zeigerBildNeu_ = false;
  bool bewegt_ = false;          // pointer motion seen since the pointer was last read
  bool alles_ = true;            // the next grab reads the whole display
  std::vector<Rechteck> offen_;  // changed areas not yet read, display coordinates
  Rechteck zeigerGemalt_;        // where the core drew the pointer into the kept picture
  Uhr::time_point kontrolle_ = Uhr::now() + std::chrono::seconds(1);
  int hotX_ = 0, hotY_ = 0;
  Zeigerbild zeiger_;
};

class X11Bildquelle final : public Bildquelle {
 public:
  bool schwarzHeisstFreigabe() const override { return false; }
  explicit X11Bildquelle(const char* display) : display_(display != nullptr ? display : "") {}

  std::string_view dienst() const override { return "X11"; }

  std::vector<Bildschirm> bildschirme() override {
    std::lock_guard lock(sperre_);
    if (!offen_.c || xcb_connection_has_error(offen_.c.get()) != 0) offen_ = xcb::oeffnen(name());
    if (!offen_.c) return {};
    auto liste = xcb::monitore(offen_.c.get(), offen_.bildschirm);
    if (xcb_connection_has_error(offen_.c.get()) != 0) return {};
    return liste;
  }

  Oeffnung oeffnen(const Bildschirm& display) override {
    Oeffnung o;
    auto offen = xcb::oeffnen(name());
    if (!offen.c) {
      o.fehler = {"X-Server nicht erreichbar", offen.fehler};
      return o;
    }
    for (const auto& b : xcb::monitore(offen.c.get(), offen.bildschirm)) {
      if (b.id != display.id) continue;
      auto lauf = std::make_unique<X11Lauf>(std::move(offen.c), offen.bildschirm, b);
      if (!lauf->einrichten(o.fehler)) {
        o.ausgabe = true;
        return o;
      }
      o.lauf = std::move(lauf);
      return o;
    }
    o.fehler = {"Bildschirm nicht gefunden", 0};
    return o;
  }

 private:
  const char* name() const { return display_.empty() ? nullptr : display_.c_str(); }

  std::string display_;
  std::mutex sperre_;
  xcb::Offen offen_;
};

}  // namespace

std::unique_ptr<Bildquelle> x11Bildquelle(const char* display) {
  return std::make_unique<X11Bildquelle>(display);
}

}  // namespace vok
