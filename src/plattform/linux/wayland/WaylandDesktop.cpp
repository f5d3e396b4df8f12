// One session for capture, input and clipboard, started on demand and kept
// while anything holds it; the bus thread's tick ends it when it has been
// idle for a few seconds (a capture restart after a geometry change must
// not cost a new portal dialog or a flicker of the sharing indicator).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "plattform/linux/wayland/Datenkontrolle.h"
#include "plattform/linux/wayland/Fernsitzung.h"
#include "plattform/linux/wayland/PwLauf.h"
#include "plattform/linux/wayland/Wayland.h"
#include "plattform/linux/wayland/Zeigerstand.h"

namespace vok {

namespace {

using namespace wl;
using Uhr = std::chrono::steady_clock;

constexpr auto nachlauf = std::chrono::seconds(5);

// evdev button codes (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE)
constexpr int btnLinks = 0x110, btnRechts = 0x111, btnMitte = 0x112;

class Desktop;

// Keeps the session running while it exists.
struct Halt {
  Desktop* desktop;
  std::shared_ptr<Fernsitzung> sitzung;
  ~Halt();
};

class Desktop final : public WaylandDesktop {
 public:
  Desktop(std::unique_ptr<Busleitung> leitung, Weg weg, Schluesselbund* sb)
      : leitung_(std::move(leitung)),
        weg_(weg),
        schluesselbund_(sb),
        quelle_(*this),
        eingabe_(*this),
        ablage_(*this) {
    leitung_->setzeTakt([this] { takt(); });
    if (weg_ == Weg::portal && schluesselbund_ != nullptr) {
      const auto t = schluesselbund_->nachsehen(portalTokenKonto);
      if (t.erreicht && t.wert) token_ = *t.wert;
    }
  }

  ~Desktop() override {
    leitung_->setzeTakt(nullptr);
    std::shared_ptr<Fernsitzung> s;
    {
      std::lock_guard lock(sperre_);
      s = std::move(sitzung_);
    }
    if (s) s->schliessen();
    s.reset();
  }

  Weg weg() const override { return weg_; }
  Bildquelle& bildquelle() override { return quelle_; }
  Eingabegeraet& eingabegeraet() override { return eingabe_; }
  Zwischenablage& zwischenablage() override { return ablage_; }

  bool freigegeben() override {
    if (weg_ == Weg::mutter) return mutterDa(*leitung_);
    std::lock_guard lock(sperre_);
    return (sitzung_ && sitzung_->offen()) || !token_.empty();
  }

  bool steuerungFreigegeben() override {
    if (weg_ == Weg::mutter) return mutterDa(*leitung_);
    std::lock_guard lock(sperre_);
    if (sitzung_ && sitzung_->offen()) return sitzung_->eingabeFrei();
    return !token_.empty();
  }

  bool freigabeAnfragen(std::chrono::seconds frist, std::stop_token halt) override {
    if (weg_ == Weg::mutter) return mutterDa(*leitung_);
    std::unique_lock start(startSperre_);
    {
      std::lock_guard lock(sperre_);
      if (sitzung_ && sitzung_->offen()) return true;
    }
    // A fresh dialog: the old token (if any) is what the user is replacing.
    auto s = portalStarten(std::string(), frist, std::move(halt));
    if (!s) return false;
    std::lock_guard lock(sperre_);
    sitzung_ = std::move(s);
    leerSeit_ = Uhr::now();
    return true;
  }

  // The running session, started if needed; nullptr when it cannot be had.
  // `warten` false: nullptr at once while another start runs (a portal
  // dialog can wait minutes for the user; input is dropped meanwhile, as
  // without the grant, instead of holding up the session's receive thread).
  std::shared_ptr<Halt> halten(bool warten = true) {
    std::unique_lock start(startSperre_, std::defer_lock);
    if (warten) {
      start.lock();
    } else if (!start.try_lock()) {
      return nullptr;
    }
    {
      std::lock_guard lock(sperre_);
      if (sitzung_ && sitzung_->offen()) {
        ++nutzer_;
        return std::shared_ptr<Halt>(new Halt{this, sitzung_});
      }
    }
    std::shared_ptr<Fernsitzung> alt;
    {
      std::lock_guard lock(sperre_);
      alt = std::move(sitzung_);
      if (alt) ablageBasis_ += alt->ablageZahl() + 1;
    }
    if (alt) alt->schliessen();
    alt.reset();
    std::shared_ptr<Fernsitzung> neu;
    if (weg_ == Weg::mutter) {
      auto r = mutterSitzung(*leitung_);
      if (r) neu = std::move(*r);
    } else {
      std::string token;
      {
        std::lock_guard lock(sperre_);
        token = token_;
      }
      neu = portalStarten(token, portalFrist);
    }
    if (!neu) return nullptr;
    std::lock_guard lock(sperre_);
    sitzung_ = neu;
    ++nutzer_;
    return std::shared_ptr<Halt>(new Halt{this, std::move(neu)});
  }

  void loslassen() {
    std::lock_guard lock(sperre_);
    if (--nutzer_ == 0) leerSeit_ = Uhr::now();
  }

  // The running session without starting one.
  std::shared_ptr<Fernsitzung> aktuelle() {
    std::lock_guard lock(sperre_);
    if (sitzung_ && sitzung_->offen()) return sitzung_;
    return nullptr;
  }

  std::int64_t ablageZahl() {
    std::lock_guard lock(sperre_);
    return ablageBasis_ + (sitzung_ ? sitzung_->ablageZahl() : 0);
  }
  std::int64_t ablageZahlVon(const Fernsitzung& s) {
    std::lock_guard lock(sperre_);
    return sitzung_.get() == &s ? ablageBasis_ + s.ablageZahl() : ablageBasis_;
  }

  std::vector<Bildschirm> bildschirme() {
    if (weg_ == Weg::mutter) return mutterBildschirme(*leitung_);
    auto h = halten();
    if (!h) return {};
    std::vector<Bildschirm> liste;
    for (const auto& s : h->sitzung->stroeme()) liste.push_back(s.schirm);
    return liste;
  }

  Zeigerstand& zeigerstand() { return stand_; }

 private:
  // Portal: a session with the token; keeps the new token, forgets a stale one.
  std::shared_ptr<Fernsitzung> portalStarten(const std::string& token, std::chrono::seconds frist,
                                             std::stop_token halt = {}) {
    auto a = portalSitzung(*leitung_, token, frist, std::move(halt));
    std::lock_guard lock(sperre_);
    if (!a.sitzung) {
      // A grant that no longer holds (revoked, or the portal forgot it):
      // the remembered permission is stale.
      if (!token.empty() && a.grund == "abgelehnt") tokenSpeichern("");
      return nullptr;
    }
    if (!a.neuerToken.empty()) tokenSpeichern(a.neuerToken);
    return std::move(a.sitzung);
  }

  void tokenSpeichern(const std::string& t) {
    token_ = t;
    if (schluesselbund_ != nullptr)
      schluesselbund_->schreiben(portalTokenKonto,
                                 t.empty() ? std::nullopt : std::optional<std::string_view>(t));
  }

  void takt() {
    std::shared_ptr<Fernsitzung> weg;
    {
      std::unique_lock start(startSperre_, std::try_to_lock);
      if (!start) return;
      std::lock_guard lock(sperre_);
      if (!sitzung_ || nutzer_ > 0) return;
      if (sitzung_->offen() && Uhr::now() - leerSeit_ < nachlauf) return;
      ablageBasis_ += sitzung_->ablageZahl() + 1;
      weg = std::move(sitzung_);
    }
    weg->schliessen();
  }

  class Quelle final : public Bildquelle {
   public:
    explicit Quelle(Desktop& d) : d_(d) {}
    std::string_view dienst() const override { return "Wayland"; }
    // A portal grant can be revoked, and a locked screen streams black.
    bool schwarzHeisstFreigabe() const override { return true; }
    std::vector<Bildschirm> bildschirme() override { return d_.bildschirme(); }
    Oeffnung oeffnen(const Bildschirm& display) override {
      Oeffnung o;
      auto h = d_.halten();
      if (!h) {
        o.fehler = {d_.weg_ == Weg::portal ? "Bildschirmfreigabe nicht erteilt" : "Fernsitzung nicht möglich",
                    0};
        return o;
      }
      for (const auto& s : h->sitzung->stroeme()) {
        if (s.schirm.id != display.id) continue;
        auto sitzung = h->sitzung;
        return pwLaufOeffnen(std::move(h), s, sitzung->pipewire(), d_.stand_);
      }
      o.fehler = {"Bildschirm nicht gefunden", 0};
      return o;
    }

   private:
    Desktop& d_;
  };

  class Melder final : public Bewegungsmelder {
   public:
    Melder(std::shared_ptr<Halt> h, Zeigerstand& stand)
        : h_(std::move(h)), stand_(stand), gesehen_(stand.lokal()) {}
    Meldung warten(Uhr::time_point bis) override {
      if (!h_->sitzung->offen()) return Meldung::verloren;
      const auto neu = stand_.warten(gesehen_, std::min(bis, Uhr::now() + std::chrono::seconds(1)));
      if (neu != gesehen_) {
        gesehen_ = neu;
        return Meldung::bewegung;
      }
      return h_->sitzung->offen() ? Meldung::nichts : Meldung::verloren;
    }
    void aufwecken() override { stand_.wecken(); }

   private:
    std::shared_ptr<Halt> h_;
    Zeigerstand& stand_;
    std::uint64_t gesehen_;
  };

  class Geraet final : public Eingabegeraet {
   public:
    explicit Geraet(Desktop& d) : d_(d) {}

    void bewegen(int x, int y) override {
      auto h = d_.halten(false);
      if (!h) return;
      const auto& stroeme = h->sitzung->stroeme();
      const Strom* ziel = nullptr;
      for (const auto& s : stroeme) {
        const auto& b = s.schirm;
        if (x >= b.x && y >= b.y && x < b.x + b.breite && y < b.y + b.hoehe) ziel = &s;
      }
      if (ziel == nullptr) return;  // outside every monitor the session shares
      const auto& b = ziel->schirm;
      const double fx =
          b.breite > 0 && b.pixelBreite > 0 ? static_cast<double>(b.pixelBreite) / b.breite : 1.0;
      const double fy = b.hoehe > 0 && b.pixelHoehe > 0 ? static_cast<double>(b.pixelHoehe) / b.hoehe : 1.0;
      d_.stand_.eingespeist(x, y);
      h->sitzung->zeiger(*ziel, (x - b.x) * fx, (y - b.y) * fy);
    }
    void knopf(Knopf k, bool runter) override {
      if (auto h = d_.halten(false))
        h->sitzung->knopf(k == Knopf::links ? btnLinks : k == Knopf::mitte ? btnMitte : btnRechts, runter);
    }
    void rad(int rastungen) override {
      // Our notches count upwards; the compositor's steps count downwards.
      if (auto h = d_.halten(false)) h->sitzung->achse(-rastungen);
    }
    void taste(int evdev, bool runter) override {
      if (evdev <= 0 || evdev > 0x2ff) return;
      if (auto h = d_.halten(false)) h->sitzung->taste(evdev, runter);
    }
    std::optional<std::pair<int, int>> zeigerOrt() override { return d_.stand_.ort(); }
    std::optional<Bildschirm> hauptBildschirm() override {
      auto liste = d_.bildschirme();
      for (const auto& b : liste) {
        if (b.haupt) return b;
      }
      if (!liste.empty()) return liste.front();
      return std::nullopt;
    }
    std::unique_ptr<Bewegungsmelder> bewegungsmelder() override {
      auto h = d_.halten();
      if (!h) return nullptr;
      return std::make_unique<Melder>(std::move(h), d_.stand_);
    }

   private:
    Desktop& d_;
  };

  // The session's clipboard where it has one; else the compositor's
  // data-control protocol where $WAYLAND_DISPLAY offers it (wlroots
  // desktops, a portal without clipboard); else none.
  class Ablage final : public Zwischenablage {
   public:
    explicit Ablage(Desktop& d) : d_(d) {}
    std::int64_t zahl() override {
      if (const auto e = ersatz()) return e->basis + e->ablage->zahl();
      return d_.ablageZahl();
    }
    // Asked when a session's clipboard sync starts, possibly before its
    // capture: the remote-desktop session is started (or kept) to know.
    bool verfuegbar() override {
      if (const auto e = ersatz()) return e->ablage->verfuegbar();
      auto h = d_.halten();
      if (h && h->sitzung->ablageDa()) return true;
      h.reset();
      const auto e = ersatzWaehlen();
      return e && e->ablage->verfuegbar();
    }
    std::optional<std::string> lesen(std::size_t hoechstens, std::chrono::milliseconds frist) override {
      if (const auto e = ersatz()) return e->ablage->lesen(hoechstens, frist);
      auto s = d_.aktuelle();
      if (!s) return std::nullopt;
      return s->ablageLesen(hoechstens, frist);
    }
    std::int64_t setzen(std::string text) override {
      if (const auto e = ersatz()) return e->basis + e->ablage->setzen(std::move(text));
      auto h = d_.halten();
      if (!h) return d_.ablageZahl();
      h->sitzung->ablageSetzen(std::move(text));
      return d_.ablageZahlVon(*h->sitzung);
    }
    std::unique_ptr<Abo> beobachten(std::function<void()> geaendert) override {
      struct Beobachtung final : Abo {
        std::shared_ptr<Halt> h;
        std::unique_ptr<Abo> abo;
        ~Beobachtung() override { abo.reset(); }
      };
      auto b = std::make_unique<Beobachtung>();
      if (const auto e = ersatz()) {
        b->abo = e->ablage->beobachten(std::move(geaendert));
        return b;
      }
      b->h = d_.halten();
      if (!b->h || !b->h->sitzung->ablageDa()) {
        // Watching the compositor's clipboard needs no remote-desktop
        // session (nor its sharing indicator).
        if (const auto e = ersatzWaehlen()) {
          b->h.reset();
          b->abo = e->ablage->beobachten(std::move(geaendert));
          return b;
        }
      }
      if (b->h) b->abo = b->h->sitzung->ablageBeobachten(std::move(geaendert));
      return b;
    }

   private:
    struct Ersatz {
      std::unique_ptr<Zwischenablage> ablage;
      std::int64_t basis = 0;  // the count when it took over, so the switch is no change
    };

    std::shared_ptr<Ersatz> ersatz() {
      std::lock_guard lock(sperre_);
      return ersatz_;
    }

    // Once chosen, the data-control clipboard serves for good: whether a
    // session has a clipboard is a property of the desktop.
    std::shared_ptr<Ersatz> ersatzWaehlen() {
      std::lock_guard lock(sperre_);
      if (ersatz_) return ersatz_;
      const char* anzeige = std::getenv("WAYLAND_DISPLAY");
      if (anzeige == nullptr || *anzeige == '\0') return nullptr;
      auto e = std::make_shared<Ersatz>();
      e->ablage = datenkontrollAblage(anzeige);
      if (!e->ablage->verfuegbar()) return nullptr;
      e->basis = d_.ablageZahl();
      ersatz_ = std::move(e);
      return ersatz_;
    }

    Desktop& d_;
    std::mutex sperre_;
    std::shared_ptr<Ersatz> ersatz_;
  };

  friend struct Halt;

  std::unique_ptr<Busleitung> leitung_;
  const Weg weg_;
  Schluesselbund* schluesselbund_;
  Zeigerstand stand_;

  std::mutex startSperre_;  // one start at a time; held while a portal dialog waits
  std::mutex sperre_;       // the fields below
  std::shared_ptr<Fernsitzung> sitzung_;
  int nutzer_ = 0;
  Uhr::time_point leerSeit_ = Uhr::now();
  std::int64_t ablageBasis_ = 0;
  std::string token_;

  Quelle quelle_;
  Geraet eingabe_;
  Ablage ablage_;
};

Halt::~Halt() {
  sitzung.reset();
  desktop->loslassen();
}

}  // namespace

std::unique_ptr<WaylandDesktop> waylandDesktop(Schluesselbund* schluesselbund,
                                               std::optional<WaylandDesktop::Weg> weg) {
  auto leitung = Busleitung::oeffnen();
  if (!leitung) return nullptr;
  if (!weg) {
    if (mutterDa(*leitung)) {
      weg = WaylandDesktop::Weg::mutter;
    } else if (portalDa(*leitung)) {
      weg = WaylandDesktop::Weg::portal;
    } else {
      return nullptr;
    }
  }
  return std::make_unique<Desktop>(std::move(leitung), *weg, schluesselbund);
}

}  // namespace vok
