#pragma once
// Keeps the desktop's clipboard and the helper's in step. The helper's text
// (kind 70) is put on the desktop by this part's own thread, so the receive
// thread never waits for the display server; desktop changes, which the
// clipboard reports, are read here and sent to the helper while the helper
// has the exchange switched on. Neither direction echoes the other's text,
// and texts of a million bytes or more are not sent.
//
// Lifecycle: one per session; starten() once; the destructor stops and
// joins the thread "vok.ablagetausch" and ends the subscription.
// Threads: setzeAn and vomHelfer from the receive thread; the clipboard is
// touched only by the part's own thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "basis/Daten.h"
#include "basis/Faden.h"
#include "plattform/Zwischenablage.h"

namespace vok {

class AblageAbgleich {
 public:
  using Senden = std::function<bool(Daten)>;
  static constexpr std::size_t hoechstens = 999'999;
  // How often the count is asked when no report came: a display server that
  // was lost and is back again reports nothing.
  static constexpr std::chrono::seconds nachfragen{2};

  AblageAbgleich(Zwischenablage& ablage, Senden senden);
  ~AblageAbgleich();
  AblageAbgleich(const AblageAbgleich&) = delete;
  AblageAbgleich& operator=(const AblageAbgleich&) = delete;

  // False when no thread could be had: the clipboard then stays apart.
  bool starten();
  // The helper's "zwischenablage" setting: desktop changes go to the helper.
  void setzeAn(bool an);
  // The helper's text for the desktop; a newer one replaces one not yet set.
  void vomHelfer(std::string text);

 private:
  void laufen(std::stop_token halt);
  void desktopPruefen();

  Zwischenablage& ablage_;
  Senden senden_;
  std::mutex sperre_;
  std::condition_variable bedingung_;
  std::optional<std::string> eingang_;
  bool geaendert_ = false;
  bool an_ = false;
  // The part's thread only: the count last seen or caused, the text last exchanged.
  std::int64_t ablageZahl_ = 0;
  std::string letzteAblage_;
  std::unique_ptr<Abo> abo_;
  Faden faden_;  // last: stopped before the fields it uses go
};

}  // namespace vok
