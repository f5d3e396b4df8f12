/*
 * Speaks the wlr data-control protocol over a Wayland connection of its own, to put data on the
 * clipboard or to ask the current owner for it. The constructor binds the globals with plain round
 * trips; after that a background thread reads and dispatches the events. Callers send their
 * requests under sperre_ and use rundreise to learn that the compositor has handled them. Event
 * handlers on the loop thread run with that mutex already held, so they must not take it again.
 */
#include "Fremdklient.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace vok::test {

namespace {

const wl_registry_listener registerHoerer = {
    .global =
        [](void* daten, wl_registry* r, std::uint32_t name, const char* schnittstelle, std::uint32_t) {
          auto* griffe = static_cast<std::pair<wl::Sitz*, wl::Kontrolle*>*>(daten);
          // The first seat announced is kept; later ones are ignored.
          if (std::strcmp(schnittstelle, wl_seat_interface.name) == 0 && !*griffe->first) {
            griffe->first->reset(static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1)));
          } else if (std::strcmp(schnittstelle, zwlr_data_control_manager_v1_interface.name) == 0) {
            griffe->second->reset(static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1)));
          }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

Fremdklient::Fremdklient(const std::string& anzeige) {
  anzeige_.reset(wl_display_connect(anzeige.c_str()));
  if (!anzeige_) return;
  register_.reset(wl_display_get_registry(anzeige_.get()));
  std::pair<wl::Sitz*, wl::Kontrolle*> griffe{&sitz_, &kontrolle_};
  wl_registry_add_listener(register_.get(), &registerHoerer, &griffe);
  wl_display_roundtrip(anzeige_.get());
  if (!sitz_ || !kontrolle_) return;
  geraet_.reset(zwlr_data_control_manager_v1_get_data_device(kontrolle_.get(), sitz_.get()));
  // A selection event with a null offer empties angebot_, which anfordernNach then reports as no
  // selection.
  static const zwlr_data_control_device_v1_listener geraetHoerer = {
      .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
      .selection = [](void* daten, zwlr_data_control_device_v1*,
                      zwlr_data_control_offer_v1* a) { static_cast<Fremdklient*>(daten)->angebot_.reset(a); },
      .finished = [](void*, zwlr_data_control_device_v1*) {},
      .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
  };
  zwlr_data_control_device_v1_add_listener(geraet_.get(), &geraetHoerer, this);
  // Delivers the device's first events while no other thread exists; once schleife runs,
  // dispatching is left to it.
  wl_display_roundtrip(anzeige_.get());
  ok_ = true;
  faden_ = std::thread([this] { schleife(); });
}

Fremdklient::~Fremdklient() {
  ende_ = true;
  // The loop thread can still append to fluten_ through senden, so it must end before that list is
  // walked.
  if (faden_.joinable()) faden_.join();
  for (auto& f : fluten_) f.join();
  std::lock_guard lock(sperre_);
  // The proxies go before their connection, which anzeige_ holds until the members are destroyed.
  quelle_.reset();
  angebot_.reset();
  geraet_.reset();
  kontrolle_.reset();
  sitz_.reset();
  register_.reset();
}

void Fremdklient::schleife() {
  wl_display* d = anzeige_.get();
  while (!ende_) {
    {
      std::lock_guard lock(sperre_);
      // Fails while events are still queued, so those are dispatched first. Each success must be
      // paired with wl_display_read_events or wl_display_cancel_read.
      while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0) return;
      }
    }
    wl_display_flush(d);
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    // Waits without the lock so that callers can send meanwhile; the 50 ms limit bounds how late
    // ende_ is noticed.
    if (::poll(&p, 1, 50) > 0) {
      if (wl_display_read_events(d) < 0) return;
    } else {
      wl_display_cancel_read(d);
    }
    std::lock_guard lock(sperre_);
    if (wl_display_dispatch_pending(d) < 0) return;
  }
}

bool Fremdklient::rundreise() {
  // The loop thread reads; wait for the callback it dispatches.
  std::atomic<bool> fertig{false};
  static const wl_callback_listener hoerer = {
      .done = [](void* f, wl_callback*, std::uint32_t) { static_cast<std::atomic<bool>*>(f)->store(true); },
  };
  wl::Rueckruf r;
  {
    // Held across both calls, or the loop thread could dispatch the reply before the listener is
    // attached.
    std::lock_guard lock(sperre_);
    r.reset(wl_display_sync(anzeige_.get()));
    wl_callback_add_listener(r.get(), &hoerer, &fertig);
  }
  wl_display_flush(anzeige_.get());
  // Gives up after 500 sleeps of 10 ms, about 5 s; the result is then false.
  for (int i = 0; i < 500 && !fertig; ++i) ::usleep(10000);
  // With the lock no dispatch is running, so once the callback is destroyed nothing can write to
  // the local fertig.
  std::lock_guard lock(sperre_);
  r.reset();
  return fertig;
}

bool Fremdklient::besitzen(Art art, std::string daten, std::vector<std::string> typen) {
  if (!ok_) return false;
  static const zwlr_data_control_source_v1_listener quellenHoerer = {
      .send = [](void* selbst, zwlr_data_control_source_v1*, const char* mime,
                 std::int32_t fd) { static_cast<Fremdklient*>(selbst)->senden(mime, fd); },
      .cancelled = [](void*, zwlr_data_control_source_v1*) {},
  };
  {
    std::lock_guard lock(sperre_);
    art_ = art;
    daten_ = std::move(daten);
    quelle_.reset(zwlr_data_control_manager_v1_create_data_source(kontrolle_.get()));
    zwlr_data_control_source_v1_add_listener(quelle_.get(), &quellenHoerer, this);
    // The protocol demands that all types are offered before the source becomes the selection.
    for (const auto& t : typen) zwlr_data_control_source_v1_offer(quelle_.get(), t.c_str());
    zwlr_data_control_device_v1_set_selection(geraet_.get(), quelle_.get());
  }
  return rundreise();
}

// On the loop thread with the lock held.
void Fremdklient::senden(const char*, int fd) {
  Fd ziel(fd);
  switch (art_) {
    case Art::daten: {
      // A pipe may take only part: of 100000 bytes a first write of 65536 leaves 34464 for the
      // next pass.
      std::size_t weg = 0;
      while (weg < daten_.size()) {
        const auto n = ::write(ziel.get(), daten_.data() + weg, daten_.size() - weg);
        if (n <= 0) break;
        weg += static_cast<std::size_t>(n);
      }
      break;
    }
    case Art::stumm:
      offen_.push_back(std::move(ziel));
      break;
    case Art::endlos: {
      [[maybe_unused]] const auto n = ::write(ziel.get(), daten_.data(), daten_.size());
      offen_.push_back(std::move(ziel));
      break;
    }
    case Art::flut:
      // Needs its own thread because it would otherwise block the loop. It copies daten_, which
      // besitzen may replace, and non-blocking writes with a short poll let it notice ende_ even
      // when the reader stalls.
      fluten_.emplace_back([this, ziel = std::move(ziel), stueck = daten_]() {
        ::fcntl(ziel.get(), F_SETFL, O_NONBLOCK);
        while (!ende_) {
          const auto n = ::write(ziel.get(), stueck.data(), stueck.size());
          if (n < 0 && errno == EAGAIN) {
            pollfd p{ziel.get(), POLLOUT, 0};
            ::poll(&p, 1, 50);
          } else if (n < 0) {
            return;  // the reader closed
          }
        }
      });
      break;
  }
}

Fd Fremdklient::anfordern(const std::string& typ) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Fd();
  Fd lesen(p[0]);
  const Fd schreiben(p[1]);
  // Our write end closes on return, so the reader sees end of file once the owner closes its copy.
  return anfordernNach(typ, schreiben.get()) ? std::move(lesen) : Fd();
}

bool Fremdklient::anfordernNach(const std::string& typ, int ziel) {
  // Every selection event sent before is dispatched after the round trip.
  if (!rundreise()) return false;
  {
    std::lock_guard lock(sperre_);
    if (!angebot_) return false;
    zwlr_data_control_offer_v1_receive(angebot_.get(), typ.c_str(), ziel);
  }
  wl_display_flush(anzeige_.get());
  return true;
}

}  // namespace vok::test
