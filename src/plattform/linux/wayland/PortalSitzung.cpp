// The desktop portal's RemoteDesktop combined with ScreenCast. Every step
// answers through a Request object's Response signal, subscribed before the
// call. persist_mode 2 keeps the grant until the user revokes it; the
// restore token of each start is single-use and replaced by the next.

#include <fcntl.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <stop_token>

#include "plattform/linux/wayland/Fernsitzung.h"

namespace vok::wl {

namespace {

// Shares monitors and sends input through the desktop portal. starten creates a session, selects
// devices and sources, asks for the clipboard and calls Start, where the user may have to agree.
// These four portal requests, apart from the clipboard call, run through anfragen, which turns the
// asynchronous Response into a return code and hands results to callbacks. stroemeLesen makes
// Strom entries from the granted streams; input then leaves through melden without waiting for
// answers. portalSitzung returns the session or a reason word, together with any new restore
// token.
constexpr const char* ziel = "org.freedesktop.portal.Desktop";
constexpr const char* pfad = "/org/freedesktop/portal/desktop";
constexpr const char* rd = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* sc = "org.freedesktop.portal.ScreenCast";
constexpr const char* ab = "org.freedesktop.portal.Clipboard";
constexpr const char* sitzungSchnitt = "org.freedesktop.portal.Session";

// Device types are bits: 1 keyboard, 2 pointer, together 3. The same mask later tests what was
// granted.
constexpr std::uint32_t geraeteTastaturZeiger = 1 | 2;
constexpr std::uint32_t quelleMonitor = 1;
// These are bits as well, as in AvailableCursorModes: 4 sends the pointer beside the frames, 2
// paints it into them.
constexpr std::uint32_t zeigerMetadaten = 4, zeigerEingebettet = 2;
constexpr std::uint32_t behaltenBisWiderruf = 2;

std::string kuerzel() {
  // The generator is shared by all callers and not thread-safe, hence the lock. The result has
  // only letters and digits, as needed for an element of a D-Bus object path.
  static std::mutex sperre;
  static std::mt19937 zufall{std::random_device{}()};
  std::lock_guard lock(sperre);
  return "vok" + std::to_string(zufall());
}

bool eigenschaftZahl(sd_bus* b, const char* schnittstelle, const char* name, std::uint32_t& wert) {
  BusFehler f;
  // wert is filled only on success; callers set a default beforehand and may use the return value
  // alone as a test for the interface.
  return sd_bus_get_property_trivial(b, ziel, pfad, schnittstelle, name, &f, 'u', &wert) >= 0;
}

// Our part of a request object's path: the unique name without ':' and with '.' as '_'.
std::string absender(Busleitung& l) {
  std::string n = l.eigenerName();
  // For example, ":1.42" becomes "1_42". The portal builds the request path by the same rule, so
  // any difference here would leave anfragen listening on the wrong object.
  if (!n.empty() && n.front() == ':') n.erase(0, 1);
  for (auto& c : n) {
    if (c == '.') c = '_';
  }
  return n;
}

class PortalSitzung final : public Fernsitzung {
 public:
  explicit PortalSitzung(Busleitung& l) : Fernsitzung(l) {}
  ~PortalSitzung() override {
    // Closes first, then drops the subscriptions while sitzung_ still exists, because the
    // clipboard handlers compare against it.
    schliessen();
    abos_.clear();
  }

  const char* weg() const override { return "Portal"; }

  Fd pipewire() override {
    return leitung_.mit([&](sd_bus* b) {
      sd_bus_message* m = nullptr;
      // Needs the handle of a started session. The descriptor leads to a PipeWire connection
      // limited to the streams of this grant, unlike Mutter's, which needs none.
      if (sd_bus_message_new_method_call(b, &m, ziel, pfad, sc, "OpenPipeWireRemote") < 0) return Fd();
      Nachricht n(m);
      if (sd_bus_message_append(m, "o", sitzung_.c_str()) < 0 ||
          sd_bus_message_open_container(m, 'a', "{sv}") < 0 || sd_bus_message_close_container(m) < 0)
        return Fd();
      BusFehler f;
      sd_bus_message* a = nullptr;
      if (sd_bus_call(b, m, 0, &f, &a) < 0) return Fd();
      Nachricht an(a);
      int fd = -1;
      if (sd_bus_message_read(a, "h", &fd) < 0 || fd < 0) return Fd();
      // The message closes its own descriptor when it is released, so the caller gets a duplicate,
      // numbered 3 or higher.
      return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    });
  }

  // "" on success, else the reason word.
  std::string starten(const std::string& token, std::chrono::seconds frist, std::stop_token halt,
                      std::string& neuerToken) {
    // Kept as a member because anfragen checks it during each step, so a stop also ends the wait
    // for the user.
    halt_ = std::move(halt);
    std::uint32_t zeigerArten = 0, version = 0;
    const bool da = leitung_.mit([&](sd_bus* b) {
      eigenschaftZahl(b, sc, "AvailableCursorModes", zeigerArten);
      // Both version reads share one variable, since only their success matters. A missing
      // clipboard interface is tolerated; a missing RemoteDesktop interface ends the start with
      // "fehlt".
      ablagePortal_ = eigenschaftZahl(b, ab, "version", version);
      return eigenschaftZahl(b, rd, "version", version);
    });
    if (!da) return "fehlt";

    const std::string sitzungsKuerzel = kuerzel();
    std::uint32_t code = anfragen(
        rd, "CreateSession", nullptr,
        [&](sd_bus_message* m) { return bus::eintragText(m, "session_handle_token", sitzungsKuerzel); },
        [&](const std::string& k, const std::string& typ, sd_bus_message* m) {
          // The handle arrives as a string, not as an object path, so the type test must be for
          // "s".
          if (k != "session_handle" || typ != "s") return false;
          const char* s = nullptr;
          sd_bus_message_read_basic(m, 's', &s);
          sitzung_ = s;
          return true;
        },
        std::chrono::seconds(30));
    if (code != 0 || sitzung_.empty()) return "fehler";
    // From here on each early return leaves the closing of the session to the destructor.
    offen_ = true;
    auto closed = leitung_.abonnieren(ziel, sitzung_.c_str(), sitzungSchnitt, "Closed",
                                      [this](sd_bus*, sd_bus_message*) { geschlossen(); });
    if (!closed) return "fehler";
    abos_.push_back(std::move(closed));

    code = anfragen(
        rd, "SelectDevices", sitzung_.c_str(),
        [&](sd_bus_message* m) {
          int r = bus::eintragZahl(m, "types", geraeteTastaturZeiger);
          if (r >= 0) r = bus::eintragZahl(m, "persist_mode", behaltenBisWiderruf);
          // The token goes in only when there is one; then the portal can restore the earlier
          // grant without asking again.
          if (r >= 0 && !token.empty()) r = bus::eintragText(m, "restore_token", token);
          return r;
        },
        nullptr, std::chrono::seconds(30));
    if (code != 0) return "fehler";
    code = anfragen(
        sc, "SelectSources", sitzung_.c_str(),
        [&](sd_bus_message* m) {
          int r = bus::eintragZahl(m, "types", quelleMonitor);
          if (r >= 0) r = bus::eintragWahr(m, "multiple", true);
          // With modes 7 (1, 2 and 4) the test 7 & 4 gives metadata; with 3 it gives 0 and the
          // embedded pointer is used. An unreadable property left zeigerArten at 0 and so ends up
          // embedded too.
          if (r >= 0)
            r = bus::eintragZahl(m, "cursor_mode",
                                 (zeigerArten & zeigerMetadaten) != 0 ? zeigerMetadaten : zeigerEingebettet);
          return r;
        },
        nullptr, std::chrono::seconds(30));
    if (code != 0) return "fehler";
    // The clipboard has to be requested before Start, as it is part of what the user grants. From
    // here ablagePortal_ means that the request was accepted; a failure only costs the clipboard.
    if (ablagePortal_) {
      ablagePortal_ = leitung_.mit([&](sd_bus* b) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(b, &m, ziel, pfad, ab, "RequestClipboard") < 0) return false;
        Nachricht n(m);
        if (sd_bus_message_append(m, "o", sitzung_.c_str()) < 0 ||
            sd_bus_message_open_container(m, 'a', "{sv}") < 0 || sd_bus_message_close_container(m) < 0)
          return false;
        BusFehler f;
        return sd_bus_call(b, m, 0, &f, nullptr) >= 0;
      });
    }
    bool ablageFrei = false;
    std::uint32_t geraete = 0;
    // The dialog (unless the token restores the grant) is shown here.
    code = anfragen(
        rd, "Start", sitzung_.c_str(), nullptr,
        [&](const std::string& k, const std::string& typ, sd_bus_message* m) {
          if (k == "restore_token" && typ == "s") {
            const char* t = nullptr;
            sd_bus_message_read_basic(m, 's', &t);
            // Goes straight to the caller's variable, so the new token is kept even if a later
            // check rejects the session. The old one is spent by then.
            neuerToken = t;
            return true;
          }
          if (k == "devices" && typ == "u") {
            sd_bus_message_read_basic(m, 'u', &geraete);
            return true;
          }
          if (k == "clipboard_enabled" && typ == "b") {
            int w = 0;
            sd_bus_message_read_basic(m, 'b', &w);
            ablageFrei = w != 0;
            return true;
          }
          // The type is checked together with the name, because stroemeLesen relies on exactly
          // this layout.
          if (k == "streams" && typ == "a(ua{sv})") return stroemeLesen(m);
          return false;
        },
        frist, true);
    if (code == 1) return "abgelehnt";
    if (code != 0) return "fehler";
    if (stroeme_.empty()) return "fehler";
    // Shared for viewing only: the picture without control.
    eingabeFrei_ = (geraete & geraeteTastaturZeiger) != 0;
    // Needs both the accepted request and the user's consent reported by Start.
    if (ablagePortal_ && ablageFrei) ablageEinrichten();
    return "";
  }

  void schliessen() override {
    // Without a handle there is nothing to close; the exchange makes a second call do nothing.
    if (sitzung_.empty() || !offen_.exchange(false)) return;
    leitung_.mit([&](sd_bus* b) {
      BusFehler f;
      sd_bus_call_method(b, ziel, sitzung_.c_str(), sitzungSchnitt, "Close", &f, nullptr, "");
      return 0;
    });
  }

  void zeiger(const Strom& s, double x, double y) override {
    // The portal names the stream by its PipeWire node id, where Mutter wants an object path. x
    // and y are relative to that stream.
    melden("NotifyPointerMotionAbsolute", "udd", s.knoten, x, y);
  }
  void knopf(int code, bool runter) override {
    // The portal takes the state as an unsigned number, 1 pressed and 0 released, not as a
    // boolean.
    melden("NotifyPointerButton", "iu", static_cast<std::int32_t>(code), static_cast<std::uint32_t>(runter));
  }
  void achse(int schritte) override {
    melden("NotifyPointerAxisDiscrete", "ui", std::uint32_t{0}, static_cast<std::int32_t>(schritte));
  }
  void taste(int evdev, bool runter) override {
    melden("NotifyKeyboardKeycode", "iu", static_cast<std::int32_t>(evdev),
           static_cast<std::uint32_t>(runter));
  }

 protected:
  int ablageAnbieten(sd_bus* b, const std::vector<std::string>& typen) override {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(b, &m, ziel, pfad, ab, "SetSelection") < 0) return -1;
    Nachricht n(m);
    if (sd_bus_message_append(m, "o", sitzung_.c_str()) < 0 ||
        sd_bus_message_open_container(m, 'a', "{sv}") < 0 || bus::eintragTexte(m, "mime_types", typen) < 0 ||
        sd_bus_message_close_container(m) < 0)
      return -1;
    BusFehler f;
    return sd_bus_call(b, m, 0, &f, nullptr);
  }
  Fd ablageSchreibziel(sd_bus* b, std::uint32_t serial) override {
    // The portal's clipboard calls go to one common object, so each names the session first;
    // Mutter's go to the session object itself.
    return fdRuf(b, "SelectionWrite", "ou", sitzung_.c_str(), serial);
  }
  void ablageGeschrieben(sd_bus* b, std::uint32_t serial, bool ok) override {
    BusFehler f;
    sd_bus_call_method(b, ziel, pfad, ab, "SelectionWriteDone", &f, nullptr, "oub", sitzung_.c_str(), serial,
                       static_cast<int>(ok));
  }
  Fd ablageQuelle(sd_bus* b, const std::string& typ) override {
    return fdRuf(b, "SelectionRead", "os", sitzung_.c_str(), typ.c_str());
  }

 private:
  template <class... A>
  Fd fdRuf(sd_bus* b, const char* methode, const char* sig, A... werte) {
    BusFehler f;
    sd_bus_message* antwort = nullptr;
    if (sd_bus_call_method(b, ziel, pfad, ab, methode, &f, &antwort, sig, werte...) < 0) return Fd();
    Nachricht a(antwort);
    int fd = -1;
    if (sd_bus_message_read(a.get(), "h", &fd) < 0 || fd < 0) return Fd();
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  }

  template <class... A>
  void melden(const char* methode, const char* sig, A... werte) {
    if (!eingabeFrei_) return;
    leitung_.mit([&](sd_bus* b) {
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(b, &m, ziel, pfad, rd, methode) < 0) return 0;
      Nachricht n(m);
      // The order is fixed by the interface: session handle, options (empty here), then the values
      // of the event.
      if (sd_bus_message_append(m, "o", sitzung_.c_str()) < 0 ||
          sd_bus_message_open_container(m, 'a', "{sv}") < 0 || sd_bus_message_close_container(m) < 0 ||
          sd_bus_message_append(m, sig, werte...) < 0)
        return 0;
      // No reply is requested, so a quick run of pointer events does not wait for the portal.
      sd_bus_message_set_expect_reply(m, 0);
      sd_bus_send(b, m, nullptr);
      return 0;
    });
  }

  bool stroemeLesen(sd_bus_message* m) {
    if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") < 0) return false;
    // Counts each stream, including those left out below for lack of a size. It supplies the
    // substitute name and marks the first stream as the main one, as the portal reports no primary
    // monitor.
    int nr = 0;
    while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
      Strom s;
      std::string kennung;
      if (sd_bus_message_read(m, "u", &s.knoten) < 0) return false;
      bus::woerterbuch(m, [&](const std::string& k, const std::string& typ, sd_bus_message* n) {
        if (k == "position" && typ == "(ii)")
          return sd_bus_message_read(n, "(ii)", &s.schirm.x, &s.schirm.y) >= 0;
        if (k == "size" && typ == "(ii)")
          return sd_bus_message_read(n, "(ii)", &s.schirm.breite, &s.schirm.hoehe) >= 0;
        if (k == "id" && typ == "s") {
          const char* t = nullptr;
          sd_bus_message_read_basic(n, 's', &t);
          kennung = t;
          return true;
        }
        return false;
      });
      if (sd_bus_message_exit_container(m) < 0) return false;
      // The stream's coordinates are its logical size; the pixels come with the format.
      s.schirm.pixelBreite = s.schirm.breite, s.schirm.pixelHoehe = s.schirm.hoehe;
      // Marks the pixel sizes above as provisional: at scale 2 a 3840x2160 monitor reports
      // 1920x1080 here.
      s.pixelBekannt = false;
      s.schirm.name = kennung.empty() ? "Portal-" + std::to_string(nr) : kennung;
      // The position is part of the key: an unnamed first stream at 1920,0 gives
      // "Portal-0@1920,0". It also tells apart streams that share a name.
      s.schirm.id =
          schirmKennung(s.schirm.name + "@" + std::to_string(s.schirm.x) + "," + std::to_string(s.schirm.y));
      s.schirm.haupt = nr == 0;
      ++nr;
      if (s.schirm.breite > 0 && s.schirm.hoehe > 0) stroeme_.push_back(std::move(s));
    }
    return sd_bus_message_exit_container(m) >= 0;
  }

  void ablageEinrichten() {
    auto eigner =
        leitung_.abonnieren(ziel, pfad, ab, "SelectionOwnerChanged", [this](sd_bus*, sd_bus_message* m) {
          const char* s = nullptr;
          // The signal comes from the common portal object, so those meant for other sessions are
          // filtered out by the handle.
          if (sd_bus_message_read(m, "o", &s) < 0 || sitzung_ != s) return;
          std::vector<std::string> typen;
          bool wir = false;
          bus::woerterbuch(m, [&](const std::string& k, const std::string& typ, sd_bus_message* n) {
            if (k == "mime_types") return bus::texte(n, typ, typen);
            if (k == "session_is_owner" && typ == "b") {
              int w = 0;
              sd_bus_message_read_basic(n, 'b', &w);
              wir = w != 0;
              return true;
            }
            return false;
          });
          eignerGewechselt(std::move(typen), wir);
        });
    auto transfer =
        leitung_.abonnieren(ziel, pfad, ab, "SelectionTransfer", [this](sd_bus* b, sd_bus_message* m) {
          const char* s = nullptr;
          const char* typ = nullptr;
          std::uint32_t serial = 0;
          if (sd_bus_message_read(m, "osu", &s, &typ, &serial) < 0 || sitzung_ != s) return;
          uebergabe(b, typ, serial);
        });
    // Half a clipboard is not kept: if either subscription fails, both end with this return and
    // ablageDa_ is not set.
    if (!eigner || !transfer) return;
    abos_.push_back(std::move(eigner));
    abos_.push_back(std::move(transfer));
    ablageDa_ = true;
  }

  using Optionen = std::function<int(sd_bus_message*)>;
  // Calls `methode` (with the session handle first when given, and the
  // options last) and waits for the Response; its code (0 done, 1 cancelled
  // by the user, 2 other) or 2 when no answer came within `frist` or the
  // start was called off (then the request, and with it any dialog, is closed).
  std::uint32_t anfragen(const char* schnittstelle, const char* methode, const char* sitzung,
                         const Optionen& optionen, const bus::Feld& ergebnis, std::chrono::seconds frist,
                         bool elternFenster = false) {
    const std::string k = kuerzel();
    // The path is worked out before the call, so that the subscription exists before the portal
    // can answer. It matches only because the same k is sent as handle_token below.
    const std::string anfrage = std::string(pfad) + "/request/" + absender(leitung_) + "/" + k;
    std::mutex sperre;
    // The _any variant is needed for a wait that a stop_token can interrupt.
    std::condition_variable_any signal;
    bool fertig = false;
    std::uint32_t code = 2;
    auto abo = leitung_.abonnieren(ziel, anfrage.c_str(), "org.freedesktop.portal.Request", "Response",
                                   [&](sd_bus*, sd_bus_message* m) {
                                     // An unreadable answer keeps the 2 and so counts as a
                                     // failure.
                                     std::uint32_t c = 2;
                                     // The results are stored before fertig is set under the lock,
                                     // so the waiting thread finds them complete. Steps without
                                     // results pass nullptr.
                                     if (sd_bus_message_read(m, "u", &c) >= 0 && ergebnis)
                                       bus::woerterbuch(m, ergebnis);
                                     {
                                       std::lock_guard lock(sperre);
                                       code = c;
                                       fertig = true;
                                     }
                                     signal.notify_all();
                                   });
    if (!abo) return 2;
    const int gerufen = leitung_.mit([&](sd_bus* b) {
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(b, &m, ziel, pfad, schnittstelle, methode) < 0) return -1;
      Nachricht n(m);
      int e = 0;
      // The arguments depend on the method: CreateSession takes only the options, SelectDevices
      // the session and the options, Start the session, the parent window and the options.
      if (sitzung != nullptr) e = sd_bus_message_append(m, "o", sitzung);
      if (e >= 0 && elternFenster) e = sd_bus_message_append(m, "s", "");
      if (e >= 0) e = sd_bus_message_open_container(m, 'a', "{sv}");
      if (e >= 0) e = bus::eintragText(m, "handle_token", k);
      if (e >= 0 && optionen) e = optionen(m);
      if (e >= 0) e = sd_bus_message_close_container(m);
      if (e < 0) return e;
      BusFehler f;
      // This reply only confirms that the request was taken; the outcome follows in the Response
      // signal.
      return sd_bus_call(b, m, 0, &f, nullptr);
    });
    if (gerufen < 0) return 2;
    std::unique_lock lock(sperre);
    // The predicate is checked at least once a second: a broken bus line
    // notifies nobody.
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!fertig && leitung_.offen() && !halt_.stop_requested() && std::chrono::steady_clock::now() < ende)
      signal.wait_for(lock, halt_, std::chrono::seconds(1), [&] { return fertig || !leitung_.offen(); });
    // Fixed under the lock: an answer arriving after this point no longer changes the returned
    // code.
    const std::uint32_t ergebnisCode = fertig ? code : 2;
    // Must come before the reset, which waits for a running handler: that handler may itself be
    // waiting for sperre, and both would hang.
    lock.unlock();
    abo.reset();  // waits for a handler that is running
    // With the handler gone, fertig can be read without the lock. The handler's references to
    // local variables are no longer in use either, so returning is possible.
    if (!fertig) schliessenAnfrage(anfrage);
    return ergebnisCode;
  }

  // Takes an unanswered request (its dialog) off the screen.
  void schliessenAnfrage(const std::string& anfrage) {
    // The result is ignored, since the request may have ended in the meantime.
    leitung_.mit([&](sd_bus* b) {
      BusFehler f;
      return sd_bus_call_method(b, ziel, anfrage.c_str(), "org.freedesktop.portal.Request", "Close", &f,
                                nullptr, "");
    });
  }

  std::string sitzung_;
  // First records that the portal has the clipboard interface, then, after RequestClipboard, that
  // the request was accepted.
  bool ablagePortal_ = false;
  std::stop_token halt_;
};

}  // namespace

bool portalDa(Busleitung& leitung) {
  std::uint32_t v = 0;
  // Only tests whether the interface answers; no session is created and no dialog appears.
  return leitung.mit([&](sd_bus* b) { return eigenschaftZahl(b, rd, "version", v); });
}

PortalAntwort portalSitzung(Busleitung& leitung, const std::string& token, std::chrono::seconds frist,
                            std::stop_token halt) {
  PortalAntwort a;
  auto s = std::make_unique<PortalSitzung>(leitung);
  a.grund = s->starten(token, frist, std::move(halt), a.neuerToken);
  // On failure a.sitzung stays empty and s closes its session on return. a.neuerToken may be
  // filled even then.
  if (a.grund.empty()) a.sitzung = std::move(s);
  return a;
}

}  // namespace vok::wl
