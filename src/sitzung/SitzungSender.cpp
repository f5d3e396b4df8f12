// The session's frame sender: restarts the capture when settings change,
// sends the newest picture (JPEG, or H.264 through the encoder), keeps the
// number of unacknowledged frames small, serves key-frame requests, writes
// the 10-second statistics, warns once about a black screen, sends clipboard
// changes and paces itself to the frame rate.

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/Programm.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"
#include "basis/Json.h"
#include "basis/Utf8.h"
#include "plattform/Zwischenablage.h"
#include "sitzung/Groessen.h"
#include "sitzung/Sitzung.h"
#include "sitzung/VideoKodierer.h"

namespace vok {
namespace {

using namespace std::chrono_literals;

// Output is cut at 255 characters plus the terminator; longer text is shortened, not written past
// the buffer.
std::string format(const char* muster, auto... werte) {
  char puffer[256];
  std::snprintf(puffer, sizeof puffer, muster, werte...);
  return puffer;
}

}  // namespace

// Starts a capture run with the current settings and reports its path through `video`. On failure
// it waits a second and sets neuStarten_ again, so the loop in senden() retries for as long as the
// connection is open.
bool Sitzung::starteAufnahme(bool& video, bool umbau) {
  // Cleared before the settings are read: a change that arrives during the start sets it again and
  // leads to another restart instead of being lost.
  neuStarten_ = false;
  if (umbau) {
    auto neu = aufnahme_.bildschirme();
    std::stable_partition(neu.begin(), neu.end(), [](const Bildschirm& b) { return b.haupt; });
    // An empty list keeps the previous displays, so there is still one to select below.
    if (!neu.empty()) {
      bildschirme_ = std::move(neu);
      bildschirmZahl_ = static_cast<int>(bildschirme_.size());
    }
  }
  // The wish is limited to the displays present: monitor_ 2 with two displays gives index 1, and a
  // negative value becomes 0.
  const int index = std::min<int>(monitor_, static_cast<int>(bildschirme_.size()) - 1);
  const Bildschirm& display = bildschirme_[static_cast<std::size_t>(std::max(index, 0))];
  eingabe_.setzeDisplay(display);
  const auto q = qualitaet();
  const auto s = stufe(q);
  aufnahme_.setzeGuete(s.guete);
  video = h264_ && videoGeht_;
  // The encoder was made for the old run's size and bitrate; senden() makes a new one from the
  // first buffer.
  kodierer_.reset();
  const int f = fps_;
  if (!aufnahme_.starten(display, s.maxSeite, f, video)) {
    Protokoll::schreiben("Fehler: Bildschirmaufnahme startet nicht, neuer Versuch");
    std::this_thread::sleep_for(1s);
    neuStarten_ = true;
    return false;
  }
  schluesselNoetig_ = true;
  {
    std::lock_guard lock(flussSperre_);
    // Frames left unacknowledged by the old run must not hold back the new one.
    offenBilder_ = 0;
  }
  auto [pb, ph] = groessen::pixel(display);
  auto [gb, gh] = aufnahme_.groesse();
  Protokoll::schreiben(std::string("Aufnahme: Weg ") + (video ? "H.264 (Videostrom)" : "JPEG") +
                       ", Bildschirm " + std::to_string(monitor_ + 1) + " (" + std::to_string(pb) + "×" +
                       std::to_string(ph) + "), gesendet " + std::to_string(gb) + "×" + std::to_string(gh) +
                       ", Qualität " + q + ", " + std::to_string(f) + " fps");
  fenster_ = Fenster{};
  return true;
}

void Sitzung::statistik(bool video) {
  // Divides by the measured time, as a pass may end late: 150 pictures in 10.5 s are logged as
  // 14.3/s.
  const double sekunden = std::chrono::duration<double>(Uhr::now() - fenster_.start).count();
  Protokoll::schreiben(format("Bilder in 10 s: %d (%.1f/s, %s)", fenster_.bilder, fenster_.bilder / sekunden,
                              video ? "H.264" : "JPEG"));
  int anfragen = 0;
  {
    std::lock_guard lock(statSperre_);
    // Read and reset under one lock, so a request arriving in between is not lost from the count.
    anfragen = statKeyAnfragen_;
    statKeyAnfragen_ = 0;
  }
  const auto m = v_->messwerte();
  const int ausgelassen = aufnahme_.ueberholtNehmen();
  std::string videoTeil;
  if (video) {
    // Average size in whole KB, rounded down: 300000 bytes in 2 frames give 146. No frames give 0
    // instead of a division by zero.
    const auto kb = [](std::int64_t bytes, int zahl) {
      return zahl > 0 ? static_cast<int>(bytes / zahl / 1024) : 0;
    };
    videoTeil = format("Key %d (Ø %d KB), Delta %d (Ø %d KB), VideoKey-Anfragen %d, ", fenster_.key,
                       kb(fenster_.keyBytes, fenster_.key), fenster_.delta,
                       kb(fenster_.deltaBytes, fenster_.delta), anfragen);
  }
  Protokoll::schreiben("Leitung 10 s: " + videoTeil + "ausgelassen " + std::to_string(ausgelassen) +
                       ", Sende-Schlange max " + std::to_string(m.schlange) + " (" +
                       std::to_string(m.schlangeKB) + " KB), jetzt " + std::to_string(m.jetzt) +
                       ", Ping→Pong Ø " + std::to_string(m.pongMittelMs) + " ms / max " +
                       std::to_string(m.pongMaxMs) + " ms (" + std::to_string(m.pongs) + " Pongs)");
  fenster_ = Fenster{};
}

void Sitzung::senden() {
  Uhr::time_point letztesBild{};
  bool schwarzGemeldet = false;
  bool video = false;
  fenster_ = Fenster{};

  while (v_->offen()) {
    const auto passStart = Uhr::now();

    // A changed screen geometry ends the run; it restarts with fresh display data.
    if (const bool umbau = aufnahme_.umbauNehmen(); neuStarten_ || umbau) {
      // After a failed start the loop goes back to its condition, so a closed connection ends the
      // retries.
      if (!starteAufnahme(video, umbau)) continue;
    }
    // Holds back while a picture still waits in the connection or the flow limit is reached, 3 for
    // video and 2 for JPEG. No picture is taken before there is room, which avoids queueing
    // outdated ones. The rest of the pass, including statistics and clipboard, waits too.
    if (v_->wartendeBilder() >= 1 || !fluss(aufnahme_.video() ? 3 : 2)) {
      std::this_thread::sleep_for(5ms);
      continue;
    }

    if (aufnahme_.video()) {
      const bool erzwungen = schluesselNoetig_ && kodierer_ != nullptr;
      if (auto puffer = aufnahme_.nimmPuffer(erzwungen)) {
        if (!kodierer_) {
          const auto bitrate = stufe(qualitaet()).bitrate;
          // Clears the lowest bit to get even sides, as 4:2:0 video halves the colour planes: 1365
          // becomes 1364. A factory that has been set takes precedence.
          kodierer_ = kodiererFabrik_
                          ? kodiererFabrik_(puffer->breite & ~1, puffer->hoehe & ~1, bitrate, fps_)
                          : VideoKodierer::erstellen(puffer->breite & ~1, puffer->hoehe & ~1, bitrate, fps_);
          if (!kodierer_) {
            Protokoll::schreiben("Video: H.264 nicht möglich, weiter mit JPEG");
            // Makes the next starteAufnahme() choose JPEG; the helper is told first, then the
            // restart is requested.
            videoGeht_ = false;
            v_->senden(Art::videoAus, json::daten({{"video", false}}));
            neuStarten_ = true;
            continue;
          }
          Protokoll::schreiben(std::string("Video: H.264 ") +
                               (kodierer_->hardware() ? "Hardware" : "Software") + ", " +
                               std::to_string(bitrate / 1'000'000) + " Mbit/s");
        }
        if (auto daten = kodierer_->kodieren(*puffer, schluesselNoetig_)) {
          // Cleared only once the encoder has delivered; without output the demand stays for the
          // next pass.
          schluesselNoetig_ = false;
          const auto groesse = static_cast<std::int64_t>(daten->size());
          // The lowest bit of the first byte marks a key frame.
          if ((daten->front() & 1) != 0) {
            ++fenster_.key;
            fenster_.keyBytes += groesse;
            letzterSchluessel_ = Uhr::now();
          } else {
            ++fenster_.delta;
            fenster_.deltaBytes += groesse;
          }
          // A refused send ends the loop, as does one on the JPEG path.
          if (!v_->senden(Art::video, std::move(*daten))) break;
          gesendet();
          letztesBild = Uhr::now();
          ++fenster_.bilder;
        }
      }
    } else if (auto jpeg = aufnahme_.nimmJpeg(Uhr::now() - letztesBild > 2s)) {
      if (!v_->senden(Art::jpeg, Daten(*jpeg))) break;
      gesendet();
      letztesBild = Uhr::now();
      ++fenster_.bilder;
    }

    // A request waits until the last key frame is a second old: with one at 10.0 s and a request
    // at 10.3 s, the flag is set on the first pass from 11.0 s. Requests in between merge into
    // one.
    if (keyGewuenscht_ && Uhr::now() - letzterSchluessel_ >= 1s) {
      schluesselNoetig_ = true;
      keyGewuenscht_ = false;
    }

    if (Uhr::now() - fenster_.start >= 10s) statistik(aufnahme_.video());

    if (!schwarzGemeldet) {
      // An empty or false result keeps the check going; the first true one warns the log, the
      // helper and the local service once per call of senden().
      if (auto schwarz = aufnahme_.schwarzNehmen(); schwarz && *schwarz) {
        schwarzGemeldet = true;
        Protokoll::schreiben(
            "Warnung: die ersten Aufnahmen sind komplett schwarz (Freigabe Bildschirmaufnahme veraltet oder "
            "Bildschirm gesperrt/aus). Neu starten angeboten.");
        const std::string name = Programm::name;
        v_->senden(
            Art::chat,
            datenAus(Sprache::deutsch()
                         ? "Hinweis vom Mac: Die Bildschirmaufnahme liefert nur ein schwarzes Bild. Bitte "
                           "am Mac " +
                               name +
                               " neu starten lassen (Hinweis dort) oder die Freigabe Bildschirmaufnahme "
                               "prüfen."
                         : "Note from the Mac: screen recording only delivers a black picture. Please "
                           "have " +
                               name +
                               " restarted on the Mac (notice there) or check the screen recording "
                               "permission."));
        if (auto d = dienst_.lock()) d->schwarzbildErkannt();
      }
    }

    if (zwischenablage_) {
      auto& ablage = plattform_.zwischenablage();
      const auto zahl = ablage.zahl();
      std::optional<std::string> senden;
      {
        std::lock_guard lock(ablageSperre_);
        if (zahl != ablageZahl_) {
          // The number is stored before the text is read, so a change during the read shows up as
          // a new number on the next pass. The empty string only marks that a read is due.
          ablageZahl_ = zahl;
          senden = std::string();
        }
      }
      if (senden) {
        // Read outside the lock: the clipboard owner may take a moment.
        // Texts of a million bytes or more are not sent.
        auto text = ablage.lesen(999'999, 1s);
        // Other programs may put any bytes there; the helper gets valid text.
        if (text) text = utf8Bereinigt(*text);
        std::lock_guard lock(ablageSperre_);
        // Copying the same text again changes the number but not the content, so nothing is sent.
        if (text && *text != letzteAblage_) {
          letzteAblage_ = *text;
          senden = std::move(*text);
        } else {
          senden.reset();
        }
      }
      // Sent after the lock's scope has closed, so a slow connection does not block other users of
      // ablageSperre_.
      if (senden) v_->senden(Art::ablage, datenAus(*senden));
    }

    // Sleeps for what is left of the frame time: at 30 fps a pass of 10 ms is followed by about 23
    // ms. The lower bound of 2 avoids a division by zero and limits the sleep to half a second.
    const auto takt = std::chrono::duration<double>(1.0 / std::max(fps_.load(), 2));
    const auto verbraucht = Uhr::now() - passStart;
    if (verbraucht < takt) std::this_thread::sleep_for(takt - verbraucht);
  }
}

}  // namespace vok
