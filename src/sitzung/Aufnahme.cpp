/*
 * Captures a display on a thread of its own and keeps just the newest picture ready, as a YUV
 * buffer for video or as a JPEG. starten() opens the source and launches laufen(), which paces the
 * deliveries and passes each picture to verarbeiten(); the result is stored under sperre_ and
 * melder_ is told. The nimm... and ...Nehmen methods collect pictures and one-time reports from
 * other threads. An untaken picture is replaced, and its changed areas move into its video
 * successor. haltSperre_ guards only the stop flag.
 */
#include "sitzung/Aufnahme.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "app/Protokoll.h"
#include "basis/Zeitmarken.h"
#include "sitzung/Bildwandler.h"
#include "sitzung/Groessen.h"
#include "sitzung/Schwarzpruefung.h"
#include "sitzung/StreifenJpeg.h"

namespace vok {

namespace {
// Far above pruefBilder, so pruefen() returns at once while geprueft_ holds it.
constexpr std::int64_t nichtMehrPruefen = (std::int64_t{1} << 62) - 1;
constexpr int pruefBilder = 6;
// Changed areas a waiting picture collects from the ones it replaces before
// they become one bounding rectangle.
constexpr std::size_t hoechstensFlaechen = 64;

// `neu` replaces the untaken `alt`: whoever took the picture before `alt`
// must learn about `alt`'s changes too.
void uebernehmen(Bildpuffer& neu, const Bildpuffer& alt) {
  // Merges only if `neu` was built directly on `alt`. Example: 4 was taken, 5 waits with
  // predecessor 4, and 6 arrives with predecessor 5; 6 then names 4 and carries the areas of both.
  // Predecessor 0 means there is no chain, and nothing is merged.
  if (neu.vorgaenger == 0 || neu.vorgaenger != alt.nr) return;
  neu.vorgaenger = alt.vorgaenger;
  neu.geaendert.insert(neu.geaendert.end(), alt.geaendert.begin(), alt.geaendert.end());
  if (neu.geaendert.size() <= hoechstensFlaechen) return;
  // 64-bit, so that x plus width cannot overflow. The areas {0,0,10,10} and {100,50,20,20} give
  // {0,0,120,70}.
  std::int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (const auto& r : neu.geaendert) {
    if (r.breite <= 0 || r.hoehe <= 0) continue;
    x0 = std::min<std::int64_t>(x0, r.x);
    y0 = std::min<std::int64_t>(y0, r.y);
    x1 = std::max<std::int64_t>(x1, std::int64_t{r.x} + r.breite);
    y1 = std::max<std::int64_t>(y1, std::int64_t{r.y} + r.hoehe);
  }
  neu.geaendert.clear();
  // False when all areas were empty; the list then stays empty.
  if (x0 < x1 && y0 < y1) {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, INT32_MAX);
    y1 = std::min<std::int64_t>(y1, INT32_MAX);
    neu.geaendert.push_back(
        {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)});
  }
}
}  // namespace

Aufnahme::Aufnahme(Bildquelle& quelle) : quelle_(quelle) {}

Aufnahme::~Aufnahme() {
  stoppen();
}

std::vector<Bildschirm> Aufnahme::bildschirme() {
  return quelle_.bildschirme();
}

bool Aufnahme::starten(const Bildschirm& display, int maxSeite, int fps, bool video) {
  stoppen();
  video_ = video;
  {
    std::lock_guard lock(sperre_);
    // Otherwise a forced nimm... call could still return a picture of the previous run.
    jpeg_.reset();
    puffer_.reset();
    neu_ = false;
  }
  const auto [pw, ph] = groessen::pixel(display);
  const auto [breite, hoehe] = groessen::aufnahme(pw, ph, maxSeite);
  {
    std::lock_guard lock(sperre_);
    groesse_ = {breite, hoehe};
    schwarz_.reset();
    // Where black cannot mean a missing permission it is not judged at all.
    geprueft_ = quelle_.schwarzHeisstFreigabe() ? 0 : nichtMehrPruefen;
    schwarzZahl_ = 0;
    umbau_ = false;
  }
  const std::string dienst(quelle_.dienst());
  auto oeffnung = quelle_.oeffnen(display);
  if (!oeffnung.lauf) {
    if (oeffnung.ausgabe) {
      Protokoll::schreiben("Fehler " + dienst + ": Ausgabe nicht möglich (" + oeffnung.fehler.text + ")");
    } else {
      Protokoll::schreiben("Fehler " + dienst + ": Aufnahme startet nicht (" + oeffnung.fehler.text + " [" +
                           std::to_string(oeffnung.fehler.code) + "])");
    }
    return false;
  }
  {
    std::lock_guard lock(haltSperre_);
    // Must be cleared before the thread starts: stoppen() above left it set, and the first
    // warteBis() would end the run.
    halt_ = false;
  }
  laeuft_ = true;
  const auto abstand = groessen::abstand(fps);
  // The thread gets a bare pointer to the run, so laufBesitz_ may be released only after the
  // thread has been joined, as stoppen() does.
  laufBesitz_ = std::move(oeffnung.lauf);
  if (!faden_.starten("vok.aufnahme", [this, lauf = laufBesitz_.get(), b = breite, h = hoehe,
                                       abstand](std::stop_token) { laufen(*lauf, b, h, abstand); })) {
    Protokoll::schreiben("Fehler " + dienst + ": Aufnahme startet nicht (kein Faden)");
    laeuft_ = false;
    laufBesitz_.reset();
    return false;
  }
  return true;
}

// The order matters: set the flag, wake the thread, join it, then free the run it was using.
// melder_ is called on that very thread and therefore must not call this.
void Aufnahme::stoppen() {
  laeuft_ = false;
  {
    std::lock_guard lock(haltSperre_);
    halt_ = true;
  }
  // A wake-up is kept until the run next waits, so it may come after halt_.
  if (laufBesitz_) laufBesitz_->aufwecken();
  // Reaches a thread pausing in warteBis(), while aufwecken() is for one waiting inside the
  // source.
  haltSignal_.notify_all();
  faden_.warten();
  laufBesitz_.reset();
}

void Aufnahme::setzeGuete(double guete) {
  guete_ = guete;
}

std::pair<int, int> Aufnahme::groesse() const {
  std::lock_guard lock(sperre_);
  return groesse_;
}

std::shared_ptr<const Daten> Aufnahme::nimmJpeg(bool erzwingen) {
  std::lock_guard lock(sperre_);
  // With `erzwingen` the last picture is handed out again even if it was already taken; it is
  // still null before the first one.
  if (!neu_ && !erzwingen) return nullptr;
  neu_ = false;
  return jpeg_;
}

BildpufferZeiger Aufnahme::nimmPuffer(bool erzwingen) {
  std::lock_guard lock(sperre_);
  if (!neu_ && !erzwingen) return nullptr;
  neu_ = false;
  return puffer_;
}

int Aufnahme::ueberholtNehmen() {
  std::lock_guard lock(sperre_);
  return std::exchange(ueberholt_, 0);
}

std::optional<bool> Aufnahme::schwarzNehmen() {
  std::lock_guard lock(sperre_);
  if (!schwarz_) return std::nullopt;
  // The verdict is delivered once; judging resumes only with the next starten().
  geprueft_ = nichtMehrPruefen;
  return std::exchange(schwarz_, std::nullopt);
}

bool Aufnahme::umbauNehmen() {
  std::lock_guard lock(sperre_);
  return std::exchange(umbau_, false);
}

bool Aufnahme::warteBis(std::chrono::steady_clock::time_point zeit) {
  std::unique_lock lock(haltSperre_);
  // True when the time was reached, false when the run is to stop.
  return !haltSignal_.wait_until(lock, zeit, [this] { return halt_; });
}

void Aufnahme::laufen(Aufnahmelauf& lauf, int breite, int hoehe, std::chrono::nanoseconds abstand) {
  Bildwandler wandler;
  kette_ = 0;
  StreifenJpeg streifen;
  const std::string dienst(quelle_.dienst());
  auto frei = std::chrono::steady_clock::now();  // earliest time of the next picture
  while (warteBis(frei)) {
    // Waits one picture interval at most; a delivery that is neither picture, change nor end just
    // goes round the loop again.
    const auto lieferung = lauf.naechstes(std::chrono::steady_clock::now() + abstand);
    if (lieferung.lage == Aufnahmelauf::Lage::bild) {
      // A default time point means that the source gave no time.
      const auto zeit = lieferung.zeit != std::chrono::steady_clock::time_point{}
                            ? lieferung.zeit
                            : std::chrono::steady_clock::now();
      frei = groessen::naechstesBild(frei, zeit, abstand);
      verarbeiten(lieferung, breite, hoehe, wandler, streifen);
    } else if (lieferung.lage == Aufnahmelauf::Lage::geaendert) {
      // laeuft_ and umbau_ are set before melder_ is called, so the callback can already tell a
      // rebuild from a failure.
      laeuft_ = false;
      {
        std::lock_guard lock(sperre_);
        umbau_ = true;
      }
      Protokoll::schreiben("Hinweis " + dienst +
                           ": Bildschirmgeometrie geändert, Aufnahme wird neu aufgebaut");
      if (melder_) melder_();
      break;
    } else if (lieferung.lage == Aufnahmelauf::Lage::ende) {
      laeuft_ = false;
      Protokoll::schreiben("Fehler " + dienst + ": Aufnahme beendet (" + lieferung.fehler.text + " [" +
                           std::to_string(lieferung.fehler.code) + "])");
      if (melder_) melder_();
      break;
    }
  }
}

void Aufnahme::pruefen(const std::uint8_t* basis, int breite, int hoehe, int zeilenLaenge, bool luma) {
  {
    std::lock_guard lock(sperre_);
    if (geprueft_ >= pruefBilder) return;
  }
  // The pixels are examined without the lock, so the takers are not held up. The counter is
  // checked again afterwards, since schwarzNehmen() may have ended the judging meanwhile.
  const bool hell = Schwarzpruefung::hell(basis, breite, hoehe, zeilenLaenge,
                                          luma ? Schwarzpruefung::Art::luma : Schwarzpruefung::Art::bgra);
  std::lock_guard lock(sperre_);
  if (geprueft_ >= pruefBilder) return;
  ++geprueft_;
  if (!hell) ++schwarzZahl_;
  // Black only if every judged picture was dark: six of six gives true, five of six false.
  if (geprueft_ >= pruefBilder) schwarz_ = (schwarzZahl_ == geprueft_);
}

void Aufnahme::verarbeiten(const Aufnahmelauf::Lieferung& lieferung, int breite, int hoehe,
                           Bildwandler& wandler, StreifenJpeg& streifen) {
  Rohbild bild = lieferung.bild;
  const Zeigerbild* zeiger = lieferung.zeiger;
  if (zeiger != nullptr) Bildwandler::zeigerZeichnen(bild, *zeiger);
  // Only what changed is converted: the areas the source names and the
  // pointer drawn now (where it was drawn before, the source re-read).
  geaendert_.clear();
  if (lieferung.ganz) {
    geaendert_.push_back({0, 0, bild.breite, bild.hoehe});
  } else {
    geaendert_.assign(lieferung.geaendert.begin(), lieferung.geaendert.end());
    if (zeiger != nullptr) geaendert_.push_back({zeiger->x, zeiger->y, zeiger->breite, zeiger->hoehe});
  }
  // A display of twice the size (a 4K screen sent at 1920x1080) is halved
  // area by area; another scale is done whole.
  Rohbild klein = bild;
  bool ganz = lieferung.ganz;
  if (bild.breite == 2 * breite && bild.hoehe == 2 * hoehe) {
    klein = wandler.halbieren(bild, geaendert_, lieferung.ganz);
  } else if (bild.breite != breite || bild.hoehe != hoehe) {
    // For video the scaling is left to yuv(), which gets the target size. Either way the areas no
    // longer fit the scaled picture, so all of it counts as changed.
    klein = video_ ? bild : wandler.skaliert(bild, breite, hoehe);
    ganz = true;
  }
  if (klein.pixel == nullptr) {
    // This picture's changes are lost, so the next one must not claim to follow the last good one;
    // it gets predecessor 0.
    kette_ = 0;
    return;
  }
  if (video_) {
    if (ganz) geaendert_.assign(1, Rechteck{0, 0, klein.breite, klein.hoehe});
    auto puffer = wandler.yuv(klein, breite, hoehe, geaendert_);
    if (!puffer) {
      kette_ = 0;
      return;
    }
    zeitmarken::setzen(zeitmarken::Stufe::kodiert);
    // Numbers run on across restarts, while the chain begins anew with each run.
    puffer->nr = ++nummer_;
    puffer->vorgaenger = kette_;
    kette_ = puffer->nr;
    pruefen(puffer->ebene(0), puffer->breite, puffer->hoehe, puffer->zeilenLaenge[0], true);
    {
      std::lock_guard lock(sperre_);
      // Counting, merging and replacing share one lock, so the waiting picture cannot be taken in
      // between.
      if (neu_) {
        ++ueberholt_;
        if (puffer_) uebernehmen(*puffer, *puffer_);
      }
      puffer_ = std::move(puffer);
      neu_ = true;
    }
    // Called after the lock is released, so the callback can fetch the picture straight away.
    if (melder_) melder_();
    return;
  }
  pruefen(klein.pixel, klein.breite, klein.hoehe, klein.zeilenLaenge, false);
  // Rounded because 0.29 * 100.0 lies just below 29 and a plain cast would give 28.
  const int qualitaet = static_cast<int>(std::lround(guete_.load() * 100.0));
  auto jpeg = streifen.kodieren(klein, qualitaet, geaendert_, ganz);
  // On failure the previous JPEG and its neu_ state stay as they are.
  if (!jpeg) return;
  zeitmarken::setzen(zeitmarken::Stufe::kodiert);
  {
    std::lock_guard lock(sperre_);
    if (neu_) ++ueberholt_;
    jpeg_ = std::move(jpeg);
    neu_ = true;
  }
  if (melder_) melder_();
}

}  // namespace vok
