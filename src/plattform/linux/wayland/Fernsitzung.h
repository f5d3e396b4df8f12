#pragma once
// One remote-desktop session of the compositor: the monitors as PipeWire
// streams, injected input and the session's clipboard. Two ways to get one:
// Mutter's own interfaces (GNOME, no dialog) and the desktop portal (any
// desktop, the user's grant remembered by a restore token).
//
// Lifecycle: made and started by the Verbund, which keeps it while anything
// uses it; the compositor may close it at any time (offen() turns false).
// Threads: any; bus access is serialised by the Busleitung. Signal handlers
// run on the bus thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "basis/Ergebnis.h"
#include "basis/Fd.h"
#include "basis/Meldeliste.h"
#include "plattform/Bildquelle.h"
#include "plattform/linux/wayland/Busleitung.h"

namespace vok::wl {

struct Strom {
  std::uint32_t knoten = 0;  // PipeWire node
  std::string pfad;          // Mutter: the stream object, named in pointer motion
  Bildschirm schirm;         // place in the global (logical) space; pixel size of the stream
  bool pixelBekannt = true;  // the pixel size is the monitor's mode (Mutter), not a guess (portal)
};

class Fernsitzung {
 public:
  virtual ~Fernsitzung();

  // The word for log lines ("Mutter", "Portal").
  virtual const char* weg() const = 0;
  const std::vector<Strom>& stroeme() const { return stroeme_; }
  // A connection to the PipeWire daemon that serves the streams; an invalid
  // Fd means the default daemon of the session.
  virtual Fd pipewire() = 0;
  bool offen() const { return offen_ && leitung_.offen(); }
  // Whether the user let the session inject input (a portal's dialog can
  // share the screen alone); input is dropped otherwise.
  bool eingabeFrei() const { return eingabeFrei_; }
  // Ends the session at the compositor (idempotent).
  virtual void schliessen() = 0;

  // Input. Positions are in the stream's pixels; buttons are evdev codes.
  virtual void zeiger(const Strom& s, double x, double y) = 0;
  virtual void knopf(int code, bool runter) = 0;
  virtual void achse(int schritte) = 0;  // discrete vertical steps, positive downwards
  virtual void taste(int evdev, bool runter) = 0;

  // Clipboard, where the session offers one.
  bool ablageDa() const { return ablageDa_; }
  std::int64_t ablageZahl() const { return ablageZahl_; }
  std::optional<std::string> ablageLesen(std::size_t hoechstens, std::chrono::milliseconds frist);
  std::int64_t ablageSetzen(std::string text);
  std::unique_ptr<Abo> ablageBeobachten(std::function<void()> geaendert) {
    return ablageMelder_.hinzufuegen(std::move(geaendert));
  }

 protected:
  explicit Fernsitzung(Busleitung& leitung) : leitung_(leitung) {}

  // The clipboard primitives of each way; called inside mit() or a handler.
  virtual int ablageAnbieten(sd_bus* b, const std::vector<std::string>& typen) = 0;
  virtual Fd ablageSchreibziel(sd_bus* b, std::uint32_t serial) = 0;
  virtual void ablageGeschrieben(sd_bus* b, std::uint32_t serial, bool ok) = 0;
  virtual Fd ablageQuelle(sd_bus* b, const std::string& typ) = 0;

  // From the signal handlers of each way (bus thread).
  void eignerGewechselt(std::vector<std::string> typen, bool wir);
  void uebergabe(sd_bus* b, const std::string& typ, std::uint32_t serial);
  void geschlossen();

  Busleitung& leitung_;
  std::vector<Strom> stroeme_;
  std::atomic<bool> offen_{false};
  std::atomic<bool> ablageDa_{false};
  std::atomic<bool> eingabeFrei_{true};
  std::vector<std::unique_ptr<Abo>> abos_;

 private:
  std::mutex ablageSperre_;
  std::condition_variable ablageSignal_;
  std::atomic<std::int64_t> ablageZahl_{0};
  std::vector<std::string> fremdTypen_;  // what the current foreign owner offers
  bool wirBesitzer_ = false;
  std::string eigenerText_;
  Meldeliste ablageMelder_;
};

// Mutter's org.gnome.Mutter.RemoteDesktop with a ScreenCast session of every
// monitor, cursor as metadata. Fails with a reason word when Mutter is not on
// the bus or refuses.
Ergebnis<std::unique_ptr<Fernsitzung>> mutterSitzung(Busleitung& leitung);
// The monitors as Mutter lists them (no session needed); empty without Mutter.
std::vector<Bildschirm> mutterBildschirme(Busleitung& leitung);
bool mutterDa(Busleitung& leitung);

// The desktop portal: RemoteDesktop with ScreenCast (all monitors the user
// picks), persist mode 2. `token` is the restore token of an earlier grant
// ("" for none); `neuerToken` receives the token of this grant.
struct PortalAntwort {
  std::unique_ptr<Fernsitzung> sitzung;
  std::string grund;       // on failure: "abgelehnt" (the user said no), "fehlt", "fehler"
  std::string neuerToken;  // may be empty when the portal keeps none
};
// `halt` calls the start off (the dialog closes, the answer is "fehler").
PortalAntwort portalSitzung(Busleitung& leitung, const std::string& token, std::chrono::seconds frist,
                            std::stop_token halt = {});
bool portalDa(Busleitung& leitung);

// The id a Bildschirm gets from a connector or portal stream name.
std::uint32_t schirmKennung(const std::string& name);

}  // namespace vok::wl
