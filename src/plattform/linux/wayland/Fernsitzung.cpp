// The clipboard of a remote-desktop session, shared by both ways: the
// compositor reports owner changes and asks us for our text through a pipe;
// we read a foreign owner's text through a pipe it fills.

#include "plattform/linux/wayland/Fernsitzung.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "basis/Datei.h"
#include "basis/Utf8.h"
#include "plattform/linux/wayland/Texttypen.h"

namespace vok::wl {

namespace {

using Uhr = std::chrono::steady_clock;

// What we offer, most specific first; the same list is what we read.
const std::vector<std::string>& textTypenListe() {
  static const std::vector<std::string> t(textTypen.begin(), textTypen.end());
  return t;
}

}  // namespace

Fernsitzung::~Fernsitzung() = default;

void Fernsitzung::geschlossen() {
  offen_ = false;
  ablageSignal_.notify_all();
}

void Fernsitzung::eignerGewechselt(std::vector<std::string> typen, bool wir) {
  {
    std::lock_guard lock(ablageSperre_);
    wirBesitzer_ = wir;
    if (!wir) fremdTypen_ = std::move(typen);
    ++ablageZahl_;
  }
  ablageSignal_.notify_all();
  ablageMelder_.melden();
}

void Fernsitzung::uebergabe(sd_bus* b, const std::string& typ, std::uint32_t serial) {
  std::string text;
  bool unsers = false;
  {
    std::lock_guard lock(ablageSperre_);
    unsers = wirBesitzer_ &&
             std::find(textTypenListe().begin(), textTypenListe().end(), typ) != textTypenListe().end();
    if (unsers) text = eigenerText_;
  }
  if (!unsers) {
    ablageGeschrieben(b, serial, false);
    return;
  }
  Fd ziel = ablageSchreibziel(b, serial);
  if (!ziel.gueltig()) {
    ablageGeschrieben(b, serial, false);
    return;
  }
  // The reader is the compositor's main loop; a reader that stops reading
  // must not hold up the bus thread for long.
  const int fl = ::fcntl(ziel.get(), F_GETFL);
  if (fl >= 0) ::fcntl(ziel.get(), F_SETFL, fl | O_NONBLOCK);
  const auto ende = Uhr::now() + std::chrono::seconds(1);
  std::size_t weg = 0;
  bool ok = true;
  while (weg < text.size()) {
    const auto n = ::write(ziel.get(), text.data() + weg, text.size() - weg);
    if (n > 0) {
      weg += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(ende - Uhr::now()).count();
    pollfd p{ziel.get(), POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && rest > 0 && ::poll(&p, 1, static_cast<int>(rest)) > 0) continue;
    ok = false;
    break;
  }
  ziel = Fd();
  ablageGeschrieben(b, serial, ok);
}

std::optional<std::string> Fernsitzung::ablageLesen(std::size_t hoechstens, std::chrono::milliseconds frist) {
  std::string typ;
  {
    std::lock_guard lock(ablageSperre_);
    if (!ablageDa_) return std::nullopt;
    if (wirBesitzer_) {
      if (eigenerText_.size() > hoechstens) return std::nullopt;
      return eigenerText_;
    }
    for (const auto& t : textTypenListe()) {
      if (std::find(fremdTypen_.begin(), fremdTypen_.end(), t) != fremdTypen_.end()) {
        typ = t;
        break;
      }
    }
  }
  if (typ.empty()) return std::nullopt;
  Fd quelle = leitung_.mit([&](sd_bus* b) { return ablageQuelle(b, typ); });
  if (!quelle.gueltig()) return std::nullopt;
  auto text = allesLesen(quelle.get(), hoechstens, Uhr::now() + frist);
  // A pipe closed unwritten (the owner went, or refused) is no text: read as
  // an empty one it would wipe the helper's clipboard.
  if (!text || text->empty()) return std::nullopt;
  if (utf8Bereinigt(*text) != *text) return std::nullopt;  // not UTF-8
  return text;
}

std::int64_t Fernsitzung::ablageSetzen(std::string text) {
  std::int64_t vorher = 0;
  {
    std::lock_guard lock(ablageSperre_);
    eigenerText_ = std::move(text);
    vorher = ablageZahl_;
  }
  if (!ablageDa_) return ablageZahl_;
  const int r = leitung_.mit([&](sd_bus* b) { return ablageAnbieten(b, textTypenListe()); });
  std::unique_lock lock(ablageSperre_);
  if (r >= 0) {
    // Our change counts once the compositor reports us as the owner.
    ablageSignal_.wait_for(lock, std::chrono::seconds(1),
                           [&] { return !offen_ || (wirBesitzer_ && ablageZahl_ > vorher); });
  }
  return ablageZahl_;
}

std::uint32_t schirmKennung(const std::string& name) {
  // FNV-1a: stable across runs, unlike std::hash.
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : name) h = (h ^ c) * 16777619u;
  return h == 0 ? 1 : h;
}

}  // namespace vok::wl
