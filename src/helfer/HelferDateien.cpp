/*
 * Moves files between the helper and the host over one Verbindung and keeps report lines on how
 * the transfers went. senden() queues a path, and a sending thread works through the queue with
 * einzeln(): a start record, numbered parts, an end record. nachricht() takes the host's records
 * and builds incoming files in eingang_, keyed by transfer number. Queue, counters, incoming files
 * and report lines share the lock sperre_, and fertig() reads the counters to tell whether
 * anything is pending.
 */
#include "helfer/HelferDateien.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "basis/Json.h"
#include "basis/Utf8.h"

namespace vok {
namespace {

Daten nrJson(std::int64_t nr) {
  return json::daten({{"nr", nr}});
}

// A terminal line of peer text: control characters become '?'.
std::string alsZeile(std::string text) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there, pass
  // as below 0x20 and turn into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// The host's name as one component of the helper's folder.
std::string sicher(std::string name) {
  // Only the last path part is kept: "/a/b.txt" gives "b.txt", while "a/" leaves nothing and ends
  // up as "Datei".
  if (auto s = name.rfind('/'); s != std::string::npos) name = name.substr(s + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (name.empty() || name == "." || name == "..") name = "Datei";
  // Leaves room for the suffix nachricht() may add: with ".999" a name has at most 204 bytes.
  if (name.size() > 200) name.resize(200);
  return name;
}

}  // namespace

HelferDateien::Hash::Hash() : ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
}

void HelferDateien::Hash::dazu(const std::uint8_t* d, std::size_t n) {
  EVP_DigestUpdate(ctx.get(), d, n);
}

// Finalises the digest, so it is good for one call per Hash, after the last dazu().
std::string HelferDateien::Hash::hex() {
  unsigned char w[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), w, &n);
  static constexpr char z[] = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: 0xA7 gives "a7", and the 32 bytes of SHA-256 give 64 characters.
    s += z[w[i] >> 4];
    s += z[w[i] & 15];
  }
  return s;
}

HelferDateien::HelferDateien(std::shared_ptr<Verbindung> v, std::string ordner,
                             std::optional<std::int64_t> abbrechenNach)
    : v_(std::move(v)), ordner_(std::move(ordner)), abbrechenNach_(abbrechenNach) {}

HelferDateien::~HelferDateien() {
  // Joined before the lock is taken: the sending thread locks sperre_ itself, so waiting for it
  // with the lock held could hang.
  sender_.anhalten();
  sender_.warten();
  std::lock_guard l(sperre_);
  // Entries left here never got their end record, so their partial files are deleted.
  for (auto& [nr, e] : eingang_) {
    e.datei = Fd();
    ::unlink(e.pfad.c_str());
  }
}

// Takes sperre_, which is not recursive. Code that already holds the lock pushes to zeilen_
// directly.
void HelferDateien::zeile(std::string z) {
  std::lock_guard l(sperre_);
  zeilen_.push_back(std::move(z));
}

std::vector<std::string> HelferDateien::zeilen() const {
  std::lock_guard l(sperre_);
  return zeilen_;
}

bool HelferDateien::fertig() const {
  std::lock_guard l(sperre_);
  return offen_ == 0 && angefragt_ == 0 && ordnerOffen_ == 0 && auftraege_.empty();
}

void HelferDateien::abbruchSenden(std::int64_t nr) {
  v_->senden(Art::dateiAbbruch, nrJson(nr));
}

void HelferDateien::senden(std::string pfad) {
  std::lock_guard l(sperre_);
  auftraege_.emplace_back(naechsteNr_++, std::move(pfad));
  ++offen_;
  // The thread ends when the queue runs dry, so a later call may start it again. If it cannot
  // start, the queued jobs are dropped and taken out of offen_, or fertig() would stay false.
  if (!sender_.laeuft() &&
      !sender_.starten("vok.helferdatei", [this](std::stop_token h) { sendeSchleife(h); })) {
    zeilen_.push_back("fehler kein Faden");
    offen_ -= static_cast<int>(auftraege_.size());
    auftraege_.clear();
  }
}

void HelferDateien::holen(const std::string& hostPfad) {
  {
    // Counted before the request goes out, since the answer is handled on another thread and may
    // come at once.
    std::lock_guard l(sperre_);
    ++angefragt_;
  }
  v_->senden(Art::dateiHolen, datenAus(hostPfad));
}

void HelferDateien::ordner(const std::string& hostPfad) {
  {
    std::lock_guard l(sperre_);
    ++ordnerOffen_;
  }
  v_->senden(Art::ordner, datenAus(hostPfad));
}

void HelferDateien::sendeSchleife(std::stop_token halt) {
  for (;;) {
    std::pair<std::int64_t, std::string> a;
    {
      std::lock_guard l(sperre_);
      if (auftraege_.empty() || halt.stop_requested()) return;
      // Copied but left in the queue until einzeln() returns, so fertig() cannot hold while the
      // file is on its way. The lock is free meanwhile and senden() can append.
      a = auftraege_.front();
    }
    einzeln(a.first, a.second, halt);
    std::lock_guard l(sperre_);
    auftraege_.pop_front();
    --offen_;
  }
}

void HelferDateien::einzeln(std::int64_t nr, const std::string& pfad, std::stop_token halt) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // Checked on the open descriptor, so type and size belong to the very file read below, even if
  // the path is replaced meanwhile.
  if (!fd.gueltig() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    zeile("fehler " + std::to_string(nr) + " nicht lesbar: " + pfad);
    return;
  }
  const std::string name = sicher(pfad);
  v_->senden(Art::dateiAnfang,
             json::daten({{"nr", nr}, {"name", name}, {"groesse", st.st_size}, {"art", nullptr}}));
  Hash h;
  std::int64_t gesendet = 0;
  for (;;) {
    {
      std::lock_guard l(sperre_);
      if (abgebrochen_.contains(nr)) {
        zeilen_.push_back("abgebrochen " + std::to_string(nr));
        return;
      }
    }
    // Tested before each read, so the cut falls between blocks: with a limit of 300000, a 1 MiB
    // file stops after two full blocks, 524288 bytes. A file of exactly the limit is cancelled
    // too, because its end has not been seen yet; a limit of 0 cancels before the first part.
    if (abbrechenNach_ && gesendet >= *abbrechenNach_) {
      abbruchSenden(nr);
      zeile("abgebrochen " + std::to_string(nr));
      return;
    }
    if (halt.stop_requested()) return;
    // Four bytes of transfer number, lowest first, then up to 256 KiB of data. Each round needs a
    // new buffer because the last one was moved into senden().
    Daten d(4 + 256 * 1024);
    for (int i = 0; i < 4; ++i) d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nr >> (8 * i));
    const ssize_t n = ::read(fd.get(), d.data() + 4, d.size() - 4);
    if (n < 0) {
      abbruchSenden(nr);
      zeile("fehler " + std::to_string(nr) + " " + std::strerror(errno));
      return;
    }
    if (n == 0) break;
    h.dazu(d.data() + 4, static_cast<std::size_t>(n));
    d.resize(4 + static_cast<std::size_t>(n));
    if (!v_->senden(Art::dateiTeil, std::move(d))) {
      zeile("fehler " + std::to_string(nr) + " Verbindung geschlossen");
      return;
    }
    gesendet += n;
  }
  if (!v_->senden(Art::dateiEnde, nrJson(nr))) {
    zeile("fehler " + std::to_string(nr) + " Verbindung geschlossen");
    return;
  }
  zeile("gesendet " + std::to_string(nr) + " " + std::to_string(gesendet) + " " + h.hex() + " " +
        alsZeile(name));
}

// Records with a missing or unknown transfer number are dropped but still return true, so the
// caller does not handle them further.
bool HelferDateien::nachricht(Art art, const Daten& inhalt) {
  switch (art) {
    case Art::ordnerListe: {
      std::lock_guard l(sperre_);
      // The listing as the host wrote it; JSON escapes control characters.
      zeilen_.push_back("ordner: " + json::text(json::objekt(inhalt)));
      if (ordnerOffen_ > 0) --ordnerOffen_;
      return true;
    }
    case Art::dateiAnfang: {
      const auto o = json::objekt(inhalt);
      const auto nr = json::ganzzahl(o, "nr");
      if (!nr) return true;
      const std::string name = sicher(json::text(o, "name").value_or("Datei"));
      Eingang e;
      e.groesse = json::ganzzahl(o, "groesse").value_or(0);
      e.hash = std::make_unique<Hash>();
      // O_EXCL refuses an existing name, so no file is overwritten: "foto.jpg", then "foto.jpg.2",
      // up to "foto.jpg.999". An error other than EEXIST ends the search.
      for (int n = 1; n < 1000 && !e.datei.gueltig(); ++n) {
        e.pfad = ordner_ + "/" + (n == 1 ? name : name + "." + std::to_string(n));
        e.datei = Fd(::open(e.pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!e.datei.gueltig() && errno != EEXIST) break;
      }
      std::lock_guard l(sperre_);
      if (!e.datei.gueltig()) {
        zeilen_.push_back("fehler " + std::to_string(*nr) + " kann " + alsZeile(name) + " nicht anlegen");
        return true;
      }
      // A file the host sends on its own (its user's choice) counts too.
      if (angefragt_ > 0) --angefragt_;
      // A number announced again replaces the unfinished file under it. That one is already
      // counted, so offen_ rises only for a new number.
      if (auto alt = eingang_.find(*nr); alt != eingang_.end()) {
        ::unlink(alt->second.pfad.c_str());
      } else {
        ++offen_;
      }
      eingang_[*nr] = std::move(e);
      return true;
    }
    case Art::dateiTeil: {
      if (inhalt.size() < 4) return true;
      // Lowest byte first: 01 02 00 00 is 1 + 2 * 256 = 513. The cast keeps the top byte out of an
      // int's sign bit.
      const std::int64_t nr =
          inhalt[0] | inhalt[1] << 8 | inhalt[2] << 16 | static_cast<std::int64_t>(inhalt[3]) << 24;
      bool abbrechen = false;
      {
        std::lock_guard l(sperre_);
        auto it = eingang_.find(nr);
        // Parts still under way after a cancel find no entry and end here.
        if (it == eingang_.end()) return true;
        Eingang& e = it->second;
        const auto* d = inhalt.data() + 4;
        const std::size_t n = inhalt.size() - 4;
        // A short write counts as a failure. The hash and the byte count advance only after a full
        // write, so they describe the same data.
        if (::write(e.datei.get(), d, n) != static_cast<ssize_t>(n)) {
          zeilen_.push_back("fehler " + std::to_string(nr) + " schreiben");
          abbrechen = true;
        } else {
          e.hash->dazu(d, n);
          e.fertig += static_cast<std::int64_t>(n);
          // The limit applies to receiving as well, after the part is stored; even the part that
          // completes the file can trigger it.
          if (abbrechenNach_ && e.fertig >= *abbrechenNach_) {
            zeilen_.push_back("abgebrochen " + std::to_string(nr));
            abbrechen = true;
          }
        }
        if (abbrechen) {
          ::unlink(e.pfad.c_str());
          eingang_.erase(it);
          --offen_;
        }
      }
      // Sent once the lock is released, so a slow connection does not hold up threads waiting for
      // sperre_.
      if (abbrechen) abbruchSenden(nr);
      return true;
    }
    case Art::dateiEnde: {
      const auto nr = json::ganzzahl(json::objekt(inhalt), "nr");
      std::lock_guard l(sperre_);
      if (!nr || !eingang_.contains(*nr)) return true;
      Eingang e = std::move(eingang_[*nr]);
      eingang_.erase(*nr);
      --offen_;
      // The announced size is compared only here. Without "groesse" it is 0, which only an empty
      // file matches.
      if (e.fertig != e.groesse) {
        ::unlink(e.pfad.c_str());
        zeilen_.push_back("fehler " + std::to_string(*nr) + " " + std::to_string(e.fertig) + " statt " +
                          std::to_string(e.groesse) + " Bytes");
      } else {
        zeilen_.push_back("empfangen " + std::to_string(*nr) + " " + std::to_string(e.fertig) + " " +
                          e.hash->hex() + " " + alsZeile(e.pfad));
      }
      return true;
    }
    case Art::dateiAbbruch: {
      const auto nr = json::ganzzahl(json::objekt(inhalt), "nr");
      if (!nr) return true;
      std::lock_guard l(sperre_);
      if (auto it = eingang_.find(*nr); it != eingang_.end()) {
        ::unlink(it->second.pfad.c_str());
        eingang_.erase(it);
        --offen_;
        zeilen_.push_back("abgebrochen " + std::to_string(*nr));
      }
      // einzeln() looks this up before each block of the outgoing file with that number.
      abgebrochen_[*nr] = true;
      return true;
    }
    case Art::chat: {
      const std::string t = utf8Bereinigt(inhalt);
      std::lock_guard l(sperre_);
      // A refusal is known only by its wording, German or English. With no request open, the same
      // text is plain chat and the counter stays as it is.
      if (angefragt_ > 0 && (t.rfind("Datei kann am Mac nicht gelesen werden: ", 0) == 0 ||
                             t.rfind("File cannot be read on the Mac: ", 0) == 0)) {
        --angefragt_;
        zeilen_.push_back("fehler holen " + alsZeile(t));
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace vok
