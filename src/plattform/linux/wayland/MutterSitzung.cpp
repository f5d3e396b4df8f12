// GNOME's own remote-desktop interfaces, as GNOME's remote-desktop server
// uses them: no dialog, so unattended access works on a GNOME desktop. The
// session lives as long as our bus connection; Mutter ends it if we vanish.

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "plattform/linux/wayland/Fernsitzung.h"

namespace vok::wl {

namespace {

// Drives a GNOME desktop over D-Bus: a remote-desktop session is linked with a screen-cast
// session, each usable monitor becomes a PipeWire stream, and pointer, key and clipboard requests
// go to the remote-desktop session. anlegen creates both sessions and the streams; starten then
// subscribes to the signals, calls Start and waits until a node id has arrived for each stream.
// Signal handlers and the waiting thread share knoten_ under sperre_. Failures travel up as short
// reason words. The functions at the end look for Mutter and list its monitors without opening a
// session.
constexpr const char* rdName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* rdPfad = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* rdSitzung = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* scName = "org.gnome.Mutter.ScreenCast";
constexpr const char* scPfad = "/org/gnome/Mutter/ScreenCast";
constexpr const char* scSitzung = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* scStrom = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* dcName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* dcPfad = "/org/gnome/Mutter/DisplayConfig";

// Asks for the pointer as metadata beside the frames instead of painted into them. The portal
// numbers its modes as bits, where the same mode is 4, so the two constants cannot be exchanged.
constexpr int cursorMetadaten = 2;

// Asks the bus daemon, not the service itself. A failed call or an unreadable answer counts as no
// owner.
bool hatEigner(sd_bus* b, const char* name) {
  BusFehler f;
  sd_bus_message* antwort = nullptr;
  if (sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &f, &antwort, "s", name) < 0)
    return false;
  Nachricht a(antwort);
  // sd-bus stores a 'b' as a whole int, so a bool here would be written past its end.
  int da = 0;
  return sd_bus_message_read(a.get(), "b", &da) >= 0 && da != 0;
}

// Both sizes stay 0 when no mode is marked current; monitoreLesen leaves such a monitor out.
struct Monitor {
  std::string anschluss;
  int pixelBreite = 0, pixelHoehe = 0;
};

// Reads one monitor "((ssss)a(siiddada{sv})a{sv})" with its current mode.
int monitorLesen(sd_bus_message* m, Monitor& mon) {
  // Gives 1 for a monitor read, 0 at the end of the array and a negative value on error. After a 1
  // the message stands just behind the struct, so the next call can follow directly.
  int r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
  if (r <= 0) return r;
  const char *anschluss = nullptr, *hersteller = nullptr, *produkt = nullptr, *serie = nullptr;
  if ((r = sd_bus_message_read(m, "(ssss)", &anschluss, &hersteller, &produkt, &serie)) < 0) return r;
  // The strings point into the message, so the name is copied to outlive it.
  mon.anschluss = anschluss;
  if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) return r;
  // Each mode is read to its end, even the parts without use here, because sd-bus refuses to leave
  // a container with unread content. r is 0 after the last mode and negative on error; the check
  // behind the loop tells them apart.
  while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    const char* id = nullptr;
    std::int32_t w = 0, h = 0;
    double rate = 0, bevorzugt = 0;
    if ((r = sd_bus_message_read(m, "siidd", &id, &w, &h, &rate, &bevorzugt)) < 0) return r;
    if ((r = sd_bus_message_skip(m, "ad")) < 0) return r;
    bool aktuell = false;
    if ((r = bus::woerterbuch(m, [&](const std::string& k, const std::string& typ, sd_bus_message* n) {
           if (k != "is-current" || typ != "b") return false;
           int b = 0;
           sd_bus_message_read_basic(n, 'b', &b);
           aktuell = b != 0;
           return true;
         })) < 0)
      return r;
    if (aktuell) mon.pixelBreite = w, mon.pixelHoehe = h;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_skip(m, "a{sv}")) < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return 1;
}

// The monitors with their connector names, from DisplayConfig.GetCurrentState.
std::vector<std::pair<Bildschirm, std::string>> monitoreLesen(sd_bus* b) {
  // The answer holds two lists in a fixed order: physical monitors with their modes, then logical
  // monitors with position, scale and rotation. The connector name joins them. The early returns
  // give an empty list, not a partial one.
  std::vector<std::pair<Bildschirm, std::string>> liste;
  BusFehler f;
  sd_bus_message* antwort = nullptr;
  if (sd_bus_call_method(b, dcName, dcPfad, dcName, "GetCurrentState", &f, &antwort, "") < 0) return liste;
  Nachricht a(antwort);
  sd_bus_message* m = a.get();
  std::uint32_t serie = 0;
  // The serial has no use here but stands in front of the lists, so it must be read first.
  if (sd_bus_message_read(m, "u", &serie) < 0) return liste;
  std::vector<Monitor> monitore;
  if (sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})") < 0) return liste;
  for (;;) {
    Monitor mon;
    const int r = monitorLesen(m, mon);
    if (r < 0) return {};
    if (r == 0) break;
    monitore.push_back(std::move(mon));
  }
  if (sd_bus_message_exit_container(m) < 0) return {};
  struct Logisch {
    int x, y;
    double skala;
    std::uint32_t drehung;
    bool haupt;
    std::vector<std::string> anschluesse;
  };
  std::vector<Logisch> logische;
  if (sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})") < 0) return {};
  while (sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}") > 0) {
    Logisch l{};
    int haupt = 0;
    if (sd_bus_message_read(m, "iidub", &l.x, &l.y, &l.skala, &l.drehung, &haupt) < 0) return {};
    l.haupt = haupt != 0;
    if (sd_bus_message_enter_container(m, 'a', "(ssss)") < 0) return {};
    const char *anschluss = nullptr, *h = nullptr, *p = nullptr, *s = nullptr;
    // Mirrored screens share one logical monitor and so give several connectors. The read returns
    // 0 at the end of the array.
    while (sd_bus_message_read(m, "(ssss)", &anschluss, &h, &p, &s) > 0)
      l.anschluesse.emplace_back(anschluss);
    if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_skip(m, "a{sv}") < 0 ||
        sd_bus_message_exit_container(m) < 0)
      return {};
    logische.push_back(std::move(l));
  }
  if (sd_bus_message_exit_container(m) < 0) return {};
  // layout-mode 1 (logical, the Wayland default): sizes are pixels / scale;
  // 2 (physical): sizes are pixels.
  std::uint32_t layout = 1;
  // The properties stand behind the logical monitors and can only be read now. Without a
  // layout-mode entry, layout keeps its 1.
  bus::woerterbuch(m, [&](const std::string& k, const std::string& typ, sd_bus_message* n) {
    if (k != "layout-mode" || typ != "u") return false;
    sd_bus_message_read_basic(n, 'u', &layout);
    return true;
  });
  for (const auto& l : logische) {
    if (l.anschluesse.empty()) continue;
    // The first connector stands for the whole logical monitor, so mirrored screens give one
    // entry. The entry is dropped if the connector is unknown or has no current mode.
    const auto mon = std::find_if(monitore.begin(), monitore.end(),
                                  [&](const Monitor& x) { return x.anschluss == l.anschluesse.front(); });
    if (mon == monitore.end() || mon->pixelBreite <= 0) continue;
    Bildschirm s;
    s.id = schirmKennung(mon->anschluss);
    s.name = mon->anschluss;
    s.x = l.x, s.y = l.y;
    // Odd values include the flipped forms 5 and 7. The mode is given unrotated: 3840x2160 with
    // drehung 1 becomes 2160x3840.
    const bool quer = (l.drehung % 2) == 1;  // 90 and 270 degrees swap the sides
    s.pixelBreite = quer ? mon->pixelHoehe : mon->pixelBreite;
    s.pixelHoehe = quer ? mon->pixelBreite : mon->pixelHoehe;
    // For 3840x2160 at scale 1.5, layout 1 gives 2560x1440, while layout 2 divides by 1.0 and
    // keeps 3840x2160. A scale of 0 or less also counts as 1.0, which keeps the division defined.
    // Fractions are rounded: 1366 / 1.25 = 1092.8 becomes 1093.
    const double skala = layout == 2 || l.skala <= 0 ? 1.0 : l.skala;
    s.breite = static_cast<int>(std::lround(s.pixelBreite / skala));
    s.hoehe = static_cast<int>(std::lround(s.pixelHoehe / skala));
    s.haupt = l.haupt;
    liste.emplace_back(std::move(s), mon->anschluss);
  }
  return liste;
}

// A method call whose answer we do not wait for: input events, in order.
template <class... A>
void melden(sd_bus* b, const std::string& pfad, const char* methode, const char* sig, A... werte) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(b, &m, rdName, pfad.c_str(), rdSitzung, methode) < 0) return;
  Nachricht n(m);
  // The append is variadic and cannot check its arguments, so werte must fit sig exactly: 32 bits
  // for 'i' and 'u', a double for 'd', an int for 'b'. The callers cast for this reason. If
  // building fails, the event is dropped.
  if (sd_bus_message_append(m, sig, werte...) < 0) return;
  sd_bus_message_set_expect_reply(m, 0);
  sd_bus_send(b, m, nullptr);
}

class MutterSitzung final : public Fernsitzung {
 public:
  explicit MutterSitzung(Busleitung& l) : Fernsitzung(l) {}
  ~MutterSitzung() override {
    // Stop goes out first, then the subscriptions end. Both must happen here: the base destructor
    // could no longer reach this override, and the handlers use knoten_, sperre_ and signal_,
    // which are gone by then.
    schliessen();
    abos_.clear();
  }

  const char* weg() const override { return "Mutter"; }
  // Mutter publishes its streams in the user's ordinary PipeWire daemon, so there is no descriptor
  // to hand over; the empty handle is not an error.
  Fd pipewire() override { return Fd(); }

  Ergebnis<bool> starten() {
    BusFehler f;
    std::string grund;
    const bool ok = leitung_.mit([&](sd_bus* b) { return anlegen(b, grund); });
    if (!ok) return Grund{grund};
    // The closed signal and the clipboard's signals, before the start.
    auto closed = leitung_.abonnieren(rdName, rd_.c_str(), rdSitzung, "Closed",
                                      [this](sd_bus*, sd_bus_message*) { geschlossen(); });
    auto eigner = leitung_.abonnieren(
        rdName, rd_.c_str(), rdSitzung, "SelectionOwnerChanged", [this](sd_bus*, sd_bus_message* m) {
          std::vector<std::string> typen;
          // Stays false unless the signal says that the new selection is this session's own offer.
          bool wir = false;
          bus::woerterbuch(m, [&](const std::string& k, const std::string& typ, sd_bus_message* n) {
            if (k == "mime-types") return bus::texte(n, typ, typen);
            if (k == "session-is-owner" && typ == "b") {
              int w = 0;
              sd_bus_message_read_basic(n, 'b', &w);
              wir = w != 0;
              return true;
            }
            return false;
          });
          eignerGewechselt(std::move(typen), wir);
        });
    auto transfer = leitung_.abonnieren(rdName, rd_.c_str(), rdSitzung, "SelectionTransfer",
                                        [this](sd_bus* b, sd_bus_message* m) {
                                          const char* typ = nullptr;
                                          // Identifies one paste request; SelectionWrite and
                                          // SelectionWriteDone name it again.
                                          std::uint32_t serial = 0;
                                          if (sd_bus_message_read(m, "su", &typ, &serial) < 0) return;
                                          uebergabe(b, typ, serial);
                                        });
    if (!closed || !eigner || !transfer) return Grund{"bus"};
    abos_.push_back(std::move(closed));
    abos_.push_back(std::move(eigner));
    abos_.push_back(std::move(transfer));
    // Needs its full size before the handlers below exist, since they write to knoten_[i] and a
    // later resize could move the storage. 0 means that no node is known yet.
    knoten_.assign(stroeme_.size(), 0);
    for (std::size_t i = 0; i < stroeme_.size(); ++i) {
      // Subscribed before Start, because the nodes are announced in response to it and a later
      // subscription could miss them. The index i links handler and stream, so the order of
      // stroeme_ must not change from here on.
      auto a = leitung_.abonnieren(scName, stroeme_[i].pfad.c_str(), scStrom, "PipeWireStreamAdded",
                                   [this, i](sd_bus*, sd_bus_message* m) {
                                     std::uint32_t knoten = 0;
                                     if (sd_bus_message_read(m, "u", &knoten) < 0) return;
                                     {
                                       std::lock_guard lock(sperre_);
                                       knoten_[i] = knoten;
                                     }
                                     signal_.notify_all();
                                   });
      if (!a) return Grund{"bus"};
      abos_.push_back(std::move(a));
    }
    // Set before Start, so that a failed Start or a timeout below still gets its Stop from the
    // destructor.
    offen_ = true;
    const int r = leitung_.mit([&](sd_bus* b) {
      BusFehler fs;
      return sd_bus_call_method(b, rdName, rd_.c_str(), rdSitzung, "Start", &fs, nullptr, "");
    });
    if (r < 0) return Grund{"start"};
    {
      std::unique_lock lock(sperre_);
      // The predicate is tested before the first sleep, so nodes that arrived early count. With
      // two monitors, {57, 0} keeps waiting and {57, 58} ends the wait; after five seconds the
      // start fails.
      if (!signal_.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::all_of(knoten_.begin(), knoten_.end(), [](std::uint32_t k) { return k != 0; });
          }))
        return Grund{"pipewire"};
      for (std::size_t i = 0; i < stroeme_.size(); ++i) stroeme_[i].knoten = knoten_[i];
    }
    // The clipboard, where this Mutter offers it.
    const int a = leitung_.mit([&](sd_bus* b) {
      BusFehler fa;
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(b, &m, rdName, rd_.c_str(), rdSitzung, "EnableClipboard") < 0)
        return -1;
      Nachricht n(m);
      // The method expects an options dictionary even without options; leaving it out would change
      // the signature of the call.
      if (sd_bus_message_open_container(m, 'a', "{sv}") < 0 || sd_bus_message_close_container(m) < 0)
        return -1;
      return sd_bus_call(b, m, 0, &fa, nullptr);
    });
    // A refusal does not fail the session: picture and input go on without the clipboard.
    ablageDa_ = a >= 0;
    return true;
  }

  void schliessen() override {
    // The exchange lets one caller through, so an explicit close followed by the destructor sends
    // a single Stop.
    if (rd_.empty() || !offen_.exchange(false)) return;
    leitung_.mit([&](sd_bus* b) {
      BusFehler f;
      sd_bus_call_method(b, rdName, rd_.c_str(), rdSitzung, "Stop", &f, nullptr, "");
      return 0;
    });
  }

  void zeiger(const Strom& s, double x, double y) override {
    leitung_.mit([&](sd_bus* b) {
      // x and y are relative to the stream named by its object path, so no monitor offset is
      // added.
      melden(b, rd_, "NotifyPointerMotionAbsolute", "sdd", s.pfad.c_str(), x, y);
      return 0;
    });
  }
  void knopf(int code, bool runter) override {
    leitung_.mit([&](sd_bus* b) {
      melden(b, rd_, "NotifyPointerButton", "ib", static_cast<std::int32_t>(code), static_cast<int>(runter));
      return 0;
    });
  }
  void achse(int schritte) override {
    leitung_.mit([&](sd_bus* b) {
      // Axis 0 is the vertical one; the sign of schritte gives the direction.
      melden(b, rd_, "NotifyPointerAxisDiscrete", "ui", std::uint32_t{0},
             static_cast<std::int32_t>(schritte));
      return 0;
    });
  }
  void taste(int evdev, bool runter) override {
    leitung_.mit([&](sd_bus* b) {
      // The evdev code goes out unchanged, without the offset of 8 that X11 keycodes carry.
      melden(b, rd_, "NotifyKeyboardKeycode", "ub", static_cast<std::uint32_t>(evdev),
             static_cast<int>(runter));
      return 0;
    });
  }

 protected:
  int ablageAnbieten(sd_bus* b, const std::vector<std::string>& typen) override {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(b, &m, rdName, rd_.c_str(), rdSitzung, "SetSelection") < 0) return -1;
    Nachricht n(m);
    // Mutter writes this key with a hyphen, the portal with an underscore.
    if (sd_bus_message_open_container(m, 'a', "{sv}") < 0 || bus::eintragTexte(m, "mime-types", typen) < 0 ||
        sd_bus_message_close_container(m) < 0)
      return -1;
    BusFehler f;
    // Unlike the input events, this waits for the answer, so a refused offer reaches the caller as
    // a negative value.
    return sd_bus_call(b, m, 0, &f, nullptr);
  }

  Fd ablageSchreibziel(sd_bus* b, std::uint32_t serial) override {
    return fdRuf(b, "SelectionWrite", "u", serial);
  }

  void ablageGeschrieben(sd_bus* b, std::uint32_t serial, bool ok) override {
    BusFehler f;
    sd_bus_call_method(b, rdName, rd_.c_str(), rdSitzung, "SelectionWriteDone", &f, nullptr, "ub", serial,
                       static_cast<int>(ok));
  }

  Fd ablageQuelle(sd_bus* b, const std::string& typ) override {
    return fdRuf(b, "SelectionRead", "s", typ.c_str());
  }

 private:
  template <class A>
  Fd fdRuf(sd_bus* b, const char* methode, const char* sig, A wert) {
    BusFehler f;
    sd_bus_message* antwort = nullptr;
    if (sd_bus_call_method(b, rdName, rd_.c_str(), rdSitzung, methode, &f, &antwort, sig, wert) < 0)
      return Fd();
    Nachricht a(antwort);
    int fd = -1;
    if (sd_bus_message_read(a.get(), "h", &fd) < 0 || fd < 0) return Fd();
    // The descriptor belongs to the message and is closed with it, so a duplicate is handed out.
    // The lower bound 3 keeps it clear of standard input, output and error, and CLOEXEC keeps it
    // out of programs started later.
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  }

  bool anlegen(sd_bus* b, std::string& grund) {
    // Both services are needed. "fehlt" separates their absence from a refusal, which gives
    // "sitzung".
    if (!hatEigner(b, rdName) || !hatEigner(b, scName)) {
      grund = "fehlt";
      return false;
    }
    BusFehler f;
    sd_bus_message* antwort = nullptr;
    if (sd_bus_call_method(b, rdName, rdPfad, rdName, "CreateSession", &f, &antwort, "") < 0) {
      grund = "sitzung";
      return false;
    }
    {
      Nachricht a(antwort);
      const char* pfad = nullptr;
      if (sd_bus_message_read(a.get(), "o", &pfad) < 0) return false;
      rd_ = pfad;
    }
    char* kennung = nullptr;
    BusFehler fk;
    if (sd_bus_get_property_string(b, rdName, rd_.c_str(), rdSitzung, "SessionId", &fk, &kennung) < 0) {
      grund = "sitzung";
      return false;
    }
    // sd-bus allocated the string and leaves it to the caller, hence the copy and the free.
    const std::string id(kennung);
    std::free(kennung);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(b, &m, scName, scPfad, scName, "CreateSession") < 0) return false;
    {
      Nachricht n(m);
      // This option ties the screen cast to the remote-desktop session. Through it, Start on rd_
      // also starts the streams and pointer positions can name them; sc_ gets no start of its own.
      if (sd_bus_message_open_container(m, 'a', "{sv}") < 0 ||
          bus::eintragText(m, "remote-desktop-session-id", id) < 0 || sd_bus_message_close_container(m) < 0)
        return false;
      BusFehler fs;
      sd_bus_message* a = nullptr;
      if (sd_bus_call(b, m, 0, &fs, &a) < 0) {
        grund = "sitzung";
        return false;
      }
      Nachricht an(a);
      const char* pfad = nullptr;
      if (sd_bus_message_read(a, "o", &pfad) < 0) return false;
      sc_ = pfad;
    }
    for (auto& [schirm, anschluss] : monitoreLesen(b)) {
      sd_bus_message* r = nullptr;
      if (sd_bus_message_new_method_call(b, &r, scName, sc_.c_str(), scSitzung, "RecordMonitor") < 0)
        return false;
      Nachricht n(r);
      if (sd_bus_message_append(r, "s", anschluss.c_str()) < 0 ||
          sd_bus_message_open_container(r, 'a', "{sv}") < 0 ||
          bus::eintragZahl(r, "cursor-mode", cursorMetadaten) < 0 || sd_bus_message_close_container(r) < 0)
        return false;
      BusFehler fr;
      sd_bus_message* a = nullptr;
      if (sd_bus_call(b, r, 0, &fr, &a) < 0) continue;  // a monitor that vanished meanwhile
      Nachricht an(a);
      const char* pfad = nullptr;
      if (sd_bus_message_read(a, "o", &pfad) < 0) continue;
      Strom s;
      s.pfad = pfad;
      s.schirm = schirm;
      stroeme_.push_back(std::move(s));
    }
    // Also reached when the monitors could not be read, since monitoreLesen then returns an empty
    // list.
    if (stroeme_.empty()) {
      grund = "monitor";
      return false;
    }
    return true;
  }

  std::string rd_, sc_;
  // Guards knoten_, which the signal handlers write while starten waits on signal_.
  std::mutex sperre_;
  std::condition_variable signal_;
  std::vector<std::uint32_t> knoten_;
};

}  // namespace

bool mutterDa(Busleitung& leitung) {
  return leitung.mit([](sd_bus* b) { return hatEigner(b, rdName) && hatEigner(b, scName); });
}

std::vector<Bildschirm> mutterBildschirme(Busleitung& leitung) {
  std::vector<Bildschirm> liste;
  for (auto& [s, anschluss] : leitung.mit([](sd_bus* b) { return monitoreLesen(b); }))
    liste.push_back(std::move(s));
  return liste;
}

Ergebnis<std::unique_ptr<Fernsitzung>> mutterSitzung(Busleitung& leitung) {
  auto s = std::make_unique<MutterSitzung>(leitung);
  auto r = s->starten();
  // s is destroyed on this return, and its destructor stops a session that had already been
  // opened.
  if (!r) return Grund{r.grund()};
  return std::unique_ptr<Fernsitzung>(std::move(s));
}

}  // namespace vok::wl
