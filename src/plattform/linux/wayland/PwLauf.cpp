// Consumes one screen-cast stream. The compositor sends a buffer when the
// screen changes and, with the cursor as metadata, a buffer without pixels
// when only the pointer moves. Pixels are copied out at once (the buffer
// goes back to the compositor, and the core draws the pointer into what it
// gets); the pixels under the drawn pointer are saved, so a pointer-only
// update restores them instead of copying the whole picture again.
//
// Buffers are taken on PipeWire's data thread as they arrive, not when the
// capture thread next asks: a buffer goes back to the compositor only one
// per graph cycle, and the compositor drops a frame it has no free buffer
// for. Buffers left waiting for a slow capture thread would leave it none,
// and the last frame of a burst of changes (then a still screen) would never
// come. The data thread keeps the newest picture and cursor; naechstes()
// takes them over.
//
// Formats: 32-bit BGRx/BGRA only, the layout the core reads. DMA-BUF is
// offered with the linear modifier (mappable without a GPU API) ahead of
// shared memory; after a DMA-BUF stream failed, the process offers only
// shared memory.

#include "plattform/linux/wayland/PwLauf.h"

#include <linux/dma-buf.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "basis/Wecker.h"
#include "basis/Zeitmarken.h"
#include "plattform/linux/wayland/Griffe.h"

namespace vok::wl {

namespace {

using Uhr = std::chrono::steady_clock;

constexpr std::uint64_t modLinear = 0;  // DRM_FORMAT_MOD_LINEAR
std::atomic<bool> dmabufGescheitert{false};

constexpr std::size_t zeigerMetaGroesse(int w, int h) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<std::size_t>(w) * h * 4;
}

void pipewireEinmal() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { pw_init(nullptr, nullptr); });
}

// Premultiplied ARGB from a cursor bitmap; false for formats we do not read.
bool zeigerWandeln(const spa_meta_bitmap& bm, const std::uint8_t* daten, Zeigerbild& z) {
  int r = 0, g = 1, b = 2, a = 3;
  switch (bm.format) {
    case SPA_VIDEO_FORMAT_RGBA:
      break;
    case SPA_VIDEO_FORMAT_BGRA:
      r = 2, b = 0;
      break;
    case SPA_VIDEO_FORMAT_ARGB:
      a = 0, r = 1, g = 2, b = 3;
      break;
    case SPA_VIDEO_FORMAT_ABGR:
      a = 0, b = 1, g = 2, r = 3;
      break;
    default:
      return false;
  }
  const int w = static_cast<int>(bm.size.width), h = static_cast<int>(bm.size.height);
  if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || bm.stride < w * 4) return false;
  z.breite = w, z.hoehe = h;
  z.argb.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* zeile = daten + static_cast<std::ptrdiff_t>(y) * bm.stride;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = zeile + x * 4;
      z.argb[static_cast<std::size_t>(y) * w + x] =
          (std::uint32_t{p[a]} << 24) | (std::uint32_t{p[r]} << 16) | (std::uint32_t{p[g]} << 8) | p[b];
    }
  }
  return true;
}

class PwLauf final : public Aufnahmelauf {
 public:
  PwLauf(std::shared_ptr<void> halt, Strom strom, Zeigerstand& stand)
      : halt_(std::move(halt)), strom_(std::move(strom)), stand_(stand) {}

  ~PwLauf() override {
    {
      std::lock_guard lock(sperre_);
      aus_ = true;
    }
    if (strom_pw_) {
      pw_stream_disconnect(strom_pw_.get());
      spa_hook_remove(&hoerer_);
    }
    strom_pw_.reset();
    kern_.reset();
    kontext_.reset();
    if (betreten_) pw_loop_leave(schleife_.get());
    schleife_.reset();
  }

  bool einrichten(Fd pipewire, Quellfehler& fehler) {
    pipewireEinmal();
    if (!weck_.gueltig() || !neu_.gueltig()) {
      fehler = {std::strerror(errno), errno};
      return false;
    }
    schleife_.reset(pw_loop_new(nullptr));
    if (!schleife_) {
      fehler = {"PipeWire-Schleife nicht möglich", errno};
      return false;
    }
    // Entered for the run's whole life, left only at its end: while a loop
    // is not entered, PipeWire runs what its data thread hands to it at once
    // on that thread, concurrently with the capture thread. Entered, it is
    // queued and runs in naechstes(). Only the process event runs on the
    // data thread, by request (see above).
    pw_loop_enter(schleife_.get());
    betreten_ = true;
    kontext_.reset(pw_context_new(schleife_.get(), nullptr, 0));
    if (!kontext_) {
      fehler = {"PipeWire-Kontext nicht möglich", errno};
      return false;
    }
    kern_.reset(pipewire.gueltig() ? pw_context_connect_fd(kontext_.get(), pipewire.freigeben(), nullptr, 0)
                                   : pw_context_connect(kontext_.get(), nullptr, 0));
    if (!kern_) {
      fehler = {"PipeWire nicht erreichbar", errno};
      return false;
    }
    strom_pw_.reset(pw_stream_new(kern_.get(), "vok-remote",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                    "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!strom_pw_) {
      fehler = {"PipeWire-Strom nicht möglich", errno};
      return false;
    }
    static const pw_stream_events ereignisse = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* d, pw_stream_state, pw_stream_state neu, const char* f) {
        static_cast<PwLauf*>(d)->zustand(neu, f);
      };
      e.param_changed = [](void* d, std::uint32_t id, const spa_pod* p) {
        static_cast<PwLauf*>(d)->param(id, p);
      };
      e.process = [](void* d) { static_cast<PwLauf*>(d)->verarbeiten(); };
      return e;
    }();
    pw_stream_add_listener(strom_pw_.get(), &hoerer_, &ereignisse, this);

    std::uint8_t puffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(puffer, sizeof puffer);
    const spa_pod* params[2];
    std::uint32_t n = 0;
    if (!dmabufGescheitert) params[n++] = formatBauen(b, true);
    params[n++] = formatBauen(b, false);
    if (pw_stream_connect(
            strom_pw_.get(), PW_DIRECTION_INPUT, strom_.knoten,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS),
            params, n) < 0) {
      fehler = {"PipeWire-Strom verbindet nicht", errno};
      return false;
    }
    return true;
  }

  void aufwecken() override { weck_.wecken(); }

  Lieferung naechstes(Uhr::time_point bis) override {
    unterZurueck();
    for (;;) {
      while (pw_loop_iterate(schleife_.get(), 0) > 0) {
      }
      uebernehmen();
      Lieferung l;
      if (ende_) {
        l.lage = Lage::ende;
        l.fehler = fehler_;
        return l;
      }
      if (geaendert_) {
        l.lage = Lage::geaendert;
        return l;
      }
      if (!bild_.pixel.empty() && (bildNeu_ || zeigerNeu_)) return liefern();
      const auto jetzt = Uhr::now();
      if (jetzt >= bis) return l;
      pollfd fds[3] = {
          {pw_loop_get_fd(schleife_.get()), POLLIN, 0}, {weck_.fd(), POLLIN, 0}, {neu_.fd(), POLLIN, 0}};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(bis - jetzt).count();
      if (::poll(fds, 3, static_cast<int>(std::min<long long>(ms, 1000))) < 0 && errno != EINTR) {
        l.lage = Lage::ende;
        l.fehler = {std::strerror(errno), errno};
        return l;
      }
      // Emptied before the next look at what the data thread left.
      if (fds[2].revents & POLLIN) neu_.leeren();
      if (fds[1].revents & POLLIN) {
        weck_.leeren();
        return l;
      }
    }
  }

 private:
  const spa_pod* formatBauen(spa_pod_builder& b, bool dmabuf) {
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(
        &b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA), 0);
    if (dmabuf) {
      spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
      spa_pod_builder_long(&b, static_cast<std::int64_t>(modLinear));
    }
    const spa_rectangle groesse =
        SPA_RECTANGLE(static_cast<std::uint32_t>(std::max(strom_.schirm.pixelBreite, 1)),
                      static_cast<std::uint32_t>(std::max(strom_.schirm.pixelHoehe, 1)));
    const spa_rectangle klein = SPA_RECTANGLE(1, 1), gross = SPA_RECTANGLE(16384, 16384);
    const spa_fraction rate = SPA_FRACTION(30, 1), keine = SPA_FRACTION(0, 1), viel = SPA_FRACTION(1000, 1);
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&groesse, &klein, &gross),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &keine, &viel), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
  }

  void zustand(pw_stream_state neu, const char* f) {
    if (neu == PW_STREAM_STATE_ERROR) {
      if (dmabuf_) dmabufGescheitert = true;
      ende_ = true;
      fehler_ = {std::string("PipeWire: ") + (f != nullptr ? f : "Fehler"), 0};
    } else if (neu == PW_STREAM_STATE_UNCONNECTED && lief_) {
      ende_ = true;
      fehler_ = {"Bildschirmfreigabe beendet", 0};
    } else if (neu == PW_STREAM_STATE_STREAMING || neu == PW_STREAM_STATE_PAUSED) {
      lief_ = true;
    }
  }

  void param(std::uint32_t id, const spa_pod* p) {
    if (p == nullptr || id != SPA_PARAM_Format) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(p, &info) < 0) return;
    const int w = static_cast<int>(info.size.width), h = static_cast<int>(info.size.height);
    if (breite_ != 0 && (w != breite_ || h != hoehe_)) geaendert_ = true;
    // The monitor changed between listing and opening.
    if (breite_ == 0 && strom_.pixelBekannt && strom_.schirm.pixelBreite > 0 &&
        (w != strom_.schirm.pixelBreite || h != strom_.schirm.pixelHoehe))
      geaendert_ = true;
    breite_ = w, hoehe_ = h;
    {
      std::lock_guard lock(sperre_);
      formatBreite_ = w, formatHoehe_ = h;
    }
    dmabuf_ = spa_pod_find_prop(p, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;

    std::uint8_t puffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(puffer, sizeof puffer);
    const spa_pod* params[4];
    const int typen = dmabuf_ ? (1 << SPA_DATA_DmaBuf) : ((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(typen)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(zeigerMetaGroesse(64, 64)),
                                 static_cast<int>(zeigerMetaGroesse(1, 1)),
                                 static_cast<int>(zeigerMetaGroesse(1024, 1024)))));
    pw_stream_update_params(strom_pw_.get(), params, 3);
  }

  // Data thread: reads the cursor metadata of one buffer; `breite` x `hoehe`
  // is the stream's negotiated size (0 while unknown).
  void zeigerLesen(spa_buffer* buf, int breite, int hoehe) {
    const spa_meta* meta = spa_buffer_find_meta(buf, SPA_META_Cursor);
    if (meta == nullptr || meta->size < sizeof(spa_meta_cursor)) return;
    const auto* c = static_cast<const spa_meta_cursor*>(meta->data);
    if (!spa_meta_cursor_is_valid(c)) return;
    // The bitmap and its pixels must lie inside the metadata the compositor filled.
    const std::size_t platz = meta->size;
    if (c->bitmap_offset >= sizeof(spa_meta_cursor) && platz >= sizeof(spa_meta_bitmap) &&
        c->bitmap_offset <= platz - sizeof(spa_meta_bitmap)) {
      const auto* bm = SPA_PTROFF(c, c->bitmap_offset, const spa_meta_bitmap);
      if (bm->format != 0) {
        hotX_ = c->hotspot.x, hotY_ = c->hotspot.y;
        zdBildNeu_ = true;
        const std::size_t w = bm->size.width, h = bm->size.height;
        const std::size_t ende = static_cast<std::size_t>(c->bitmap_offset) + bm->offset +
                                 (h > 0 ? (h - 1) * static_cast<std::size_t>(bm->stride) + w * 4 : 0);
        if (bm->offset >= sizeof(spa_meta_bitmap) && w > 0 && h > 0 && bm->stride > 0 && ende <= platz) {
          zdSichtbar_ = zeigerWandeln(*bm, SPA_PTROFF(bm, bm->offset, const std::uint8_t), zd_);
        } else {
          zdSichtbar_ = false;  // an invisible pointer, or one we cannot read
        }
        zdNeu_ = true;
      }
    }
    const int x = c->position.x - hotX_, y = c->position.y - hotY_;
    if (x != zd_.x || y != zd_.y) zdNeu_ = true;
    zd_.x = x, zd_.y = y;
    // In the global (logical) space, as injections are.
    const auto& s = strom_.schirm;
    // The stream's real size once negotiated (a portal names only the logical one).
    const int pb = breite > 0 ? breite : s.pixelBreite, ph = hoehe > 0 ? hoehe : s.pixelHoehe;
    const double fx = pb > 0 ? static_cast<double>(s.breite) / pb : 1.0;
    const double fy = ph > 0 ? static_cast<double>(s.hoehe) / ph : 1.0;
    stand_.gemeldet(s.x + static_cast<int>(c->position.x * fx), s.y + static_cast<int>(c->position.y * fy));
  }

  static bool hatPixel(const spa_buffer* buf) {
    if (buf->n_datas < 1 || buf->datas[0].chunk == nullptr) return false;
    const auto* kopf = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
    if (kopf != nullptr && (kopf->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return false;
    const spa_chunk* c = buf->datas[0].chunk;
    return c->size > 0 && (c->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0;
  }

  // Data thread: every buffer the compositor sent goes back before this
  // returns; the newest one with pixels is copied, the cursor read from all.
  void verarbeiten() {
    int b0 = 0, h0 = 0;
    {
      std::lock_guard lock(sperre_);
      if (aus_) return;
      b0 = formatBreite_, h0 = formatHoehe_;
    }
    // The compositor's picture arrived: that is when the capture wakes and
    // reads here; the hand-over to the capture thread counts as reading.
    zeitmarken::setzen(zeitmarken::Stufe::geweckt);
    zeitmarken::setzen(zeitmarken::Stufe::lesen);
    pw_buffer* neuestes = nullptr;
    while (pw_buffer* b = pw_stream_dequeue_buffer(strom_pw_.get())) {
      zeigerLesen(b->buffer, b0, h0);
      if (hatPixel(b->buffer)) {
        if (neuestes != nullptr) pw_stream_queue_buffer(strom_pw_.get(), neuestes);
        neuestes = b;
      } else {
        pw_stream_queue_buffer(strom_pw_.get(), b);
      }
    }
    const bool kopiert = neuestes != nullptr && kopieren(neuestes->buffer->datas[0], b0, h0);
    if (neuestes != nullptr) pw_stream_queue_buffer(strom_pw_.get(), neuestes);
    if (!kopiert && !zdNeu_) return;
    {
      std::lock_guard lock(sperre_);
      if (kopiert) {
        std::swap(hinten_, fertig_);
        fertigNeu_ = true;
      }
      if (zdNeu_) {
        zeigerWeitergeben(zf_, zfSichtbar_, zd_, zdSichtbar_, zdBildNeu_);
        zfBildNeu_ = zfBildNeu_ || zdBildNeu_;
        zfNeu_ = true;
      }
    }
    zdNeu_ = zdBildNeu_ = false;
    neu_.wecken();
  }

  // One step of the pointer's hand-over: the position, and the image when a
  // new one came with it (moved: the sender writes a new image whole).
  static void zeigerWeitergeben(Zeigerbild& ziel, bool& zielSichtbar, Zeigerbild& von, bool vonSichtbar,
                                bool mitBild) {
    ziel.x = von.x, ziel.y = von.y;
    if (!mitBild) return;
    ziel.breite = von.breite, ziel.hoehe = von.hoehe;
    ziel.argb = std::move(von.argb);
    zielSichtbar = vonSichtbar;
  }

  // Capture thread: takes over what the data thread left.
  void uebernehmen() {
    std::lock_guard lock(sperre_);
    if (fertigNeu_) {
      std::swap(bild_, fertig_);
      fertigNeu_ = false;
      bildNeu_ = true;
      unter_.clear();  // the fresh copy has no pointer drawn in it
    }
    if (zfNeu_) {
      zeigerWeitergeben(zeiger_, sichtbar_, zf_, zfSichtbar_, zfBildNeu_);
      zfNeu_ = zfBildNeu_ = false;
      zeigerNeu_ = true;
    }
  }

  // Data thread: the buffer's pixels into `hinten_`; false if unreadable.
  bool kopieren(const spa_data& d, int breite, int hoehe) {
    if (breite <= 0 || hoehe <= 0) return false;
    const std::size_t zeile = static_cast<std::size_t>(breite) * 4;
    const std::size_t schritt = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : zeile;
    const std::size_t noetig = d.chunk->offset + schritt * (static_cast<std::size_t>(hoehe) - 1) + zeile;
    const std::uint8_t* quelle = nullptr;
    void* abbild = MAP_FAILED;
    std::size_t abbildGroesse = 0;
    if (d.data != nullptr) {
      if (noetig > d.maxsize) return false;
      quelle = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    } else if (d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
      abbildGroesse = d.maxsize + d.mapoffset;
      if (noetig > d.maxsize) return false;
      abbild = ::mmap(nullptr, abbildGroesse, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
      if (abbild == MAP_FAILED) return false;
      dma_buf_sync s{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
      ::ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);
      quelle = static_cast<const std::uint8_t*>(abbild) + d.mapoffset + d.chunk->offset;
    } else {
      return false;
    }
    auto& ziel = hinten_.pixel;
    ziel.resize(zeile * static_cast<std::size_t>(hoehe));
    if (schritt == zeile) {
      std::memcpy(ziel.data(), quelle, ziel.size());
    } else {
      for (int y = 0; y < hoehe; ++y)
        std::memcpy(ziel.data() + zeile * static_cast<std::size_t>(y),
                    quelle + schritt * static_cast<std::size_t>(y), zeile);
    }
    hinten_.breite = breite, hinten_.hoehe = hoehe;
    if (abbild != MAP_FAILED) {
      dma_buf_sync s{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
      ::ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);
      ::munmap(abbild, abbildGroesse);
    }
    return true;
  }

  // The pixels the core will draw the pointer over, kept for a pointer-only update.
  void unterSichern() {
    unter_.clear();
    if (!sichtbar_) return;
    ux0_ = std::max(zeiger_.x, 0), ux1_ = std::min(zeiger_.x + zeiger_.breite, bild_.breite);
    uy0_ = std::max(zeiger_.y, 0), uy1_ = std::min(zeiger_.y + zeiger_.hoehe, bild_.hoehe);
    if (ux0_ >= ux1_ || uy0_ >= uy1_) return;
    const std::size_t n = static_cast<std::size_t>(ux1_ - ux0_) * 4;
    unter_.resize(n * static_cast<std::size_t>(uy1_ - uy0_));
    for (int y = uy0_; y < uy1_; ++y)
      std::memcpy(unter_.data() + n * static_cast<std::size_t>(y - uy0_),
                  bild_.pixel.data() + (static_cast<std::size_t>(y) * bild_.breite + ux0_) * 4, n);
  }

  void unterZurueck() {
    if (unter_.empty()) return;
    const std::size_t n = static_cast<std::size_t>(ux1_ - ux0_) * 4;
    for (int y = uy0_; y < uy1_; ++y)
      std::memcpy(bild_.pixel.data() + (static_cast<std::size_t>(y) * bild_.breite + ux0_) * 4,
                  unter_.data() + n * static_cast<std::size_t>(y - uy0_), n);
    unter_.clear();
  }

  Lieferung liefern() {
    zeitmarken::setzen(zeitmarken::Stufe::gelesen);
    bildNeu_ = zeigerNeu_ = false;
    unterSichern();
    Lieferung l;
    l.lage = Lage::bild;
    l.bild = {bild_.pixel.data(), bild_.breite, bild_.hoehe, bild_.breite * 4};
    if (sichtbar_ && !zeiger_.argb.empty()) l.zeiger = &zeiger_;
    return l;
  }

  std::shared_ptr<void> halt_;
  Strom strom_;
  Zeigerstand& stand_;
  Wecker weck_;
  PwSchleife schleife_;
  PwKontext kontext_;
  PwKern kern_;
  PwStrom strom_pw_;
  spa_hook hoerer_{};
  bool betreten_ = false;

  struct Bild {
    std::vector<std::uint8_t> pixel;
    int breite = 0, hoehe = 0;
  };

  // The capture thread's.
  int breite_ = 0, hoehe_ = 0;  // as negotiated
  bool dmabuf_ = false, lief_ = false, ende_ = false, geaendert_ = false;
  bool bildNeu_ = false, zeigerNeu_ = false, sichtbar_ = false;
  Quellfehler fehler_;
  Bild bild_;
  std::vector<std::uint8_t> unter_;
  int ux0_ = 0, ux1_ = 0, uy0_ = 0, uy1_ = 0;
  Zeigerbild zeiger_;

  // The data thread's.
  Bild hinten_;
  Zeigerbild zd_;
  bool zdSichtbar_ = false, zdNeu_ = false, zdBildNeu_ = false;
  int hotX_ = 0, hotY_ = 0;

  // Handed from the data thread to the capture thread; neu_ rings on a handover.
  std::mutex sperre_;
  Wecker neu_;
  bool aus_ = false;
  int formatBreite_ = 0, formatHoehe_ = 0;
  Bild fertig_;
  bool fertigNeu_ = false;
  Zeigerbild zf_;
  bool zfSichtbar_ = false, zfNeu_ = false, zfBildNeu_ = false;
};

}  // namespace

Bildquelle::Oeffnung pwLaufOeffnen(std::shared_ptr<void> halt, const Strom& strom, Fd pipewire,
                                   Zeigerstand& stand) {
  Bildquelle::Oeffnung o;
  auto lauf = std::make_unique<PwLauf>(std::move(halt), strom, stand);
  if (!lauf->einrichten(std::move(pipewire), o.fehler)) {
    o.ausgabe = true;
    return o;
  }
  o.lauf = std::move(lauf);
  return o;
}

}  // namespace vok::wl
