/*
 * Runs the helper's end of a session: a receive thread sorts the host's records into figures, the
 * last picture, text lists and callbacks, while the sending methods pack their arguments into
 * records on the caller's thread. Figures, lists, ping times and callbacks are guarded by sperre_,
 * and signal_ wakes warten() after each record. Callbacks are copied under the lock and called
 * without it, so they can use the getters and setters. hostSuchen() stands apart: it looks for a
 * host by UDP and needs no client.
 */
#include "helfer/HelferKlient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "basis/Fd.h"
#include "basis/Utf8.h"

namespace vok {
namespace {

// Packs two values as 16 bits each, low byte first: 300 is 0x012C and becomes 2C 01. Higher bits
// are cut off.
Daten le16(int a, int b) {
  return {static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>((a >> 8) & 0xFF),
          static_cast<std::uint8_t>(b & 0xFF), static_cast<std::uint8_t>((b >> 8) & 0xFF)};
}

}  // namespace

HelferKlient::HelferKlient(std::shared_ptr<Verbindung> v, bool bildOk, Rueckrufe r)
    : v_(std::move(v)),
      bildOk_(bildOk),
      beiBild_(std::move(r.bild)),
      beiTon_(std::move(r.ton)),
      beiMikro_(std::move(r.mikro)),
      beiNachricht_(std::move(r.nachricht)) {
  // Goes out before the receive thread starts, so the host gets this setting ahead of the first
  // picture acknowledgement.
  if (bildOk_) einstellungen({{"bildOk", true}});
  // Without its receive thread the helper cannot work; the connection ends.
  if (!empfang_.starten("vok.helferempf", [this](std::stop_token) { empfangen(); })) v_->schliessen();
}

HelferKlient::~HelferKlient() {
  // Closing comes first so that the read in empfangen() ends; the thread could otherwise sit
  // waiting for a next record and the join with it.
  v_->schliessen();
  empfang_.warten();
}

bool HelferKlient::einstellungen(const json::Objekt& o) {
  return v_->senden(Art::einstellungen, json::daten(o));
}

// Seven bytes: x, y, art, then delta as 16-bit two's complement, so -120 (0xFF88) travels as 88
// FF.
bool HelferKlient::maus(int x, int y, int art, int delta) {
  Daten d = le16(x, y);
  d.push_back(static_cast<std::uint8_t>(art));
  d.push_back(static_cast<std::uint8_t>(delta & 0xFF));
  d.push_back(static_cast<std::uint8_t>((delta >> 8) & 0xFF));
  return v_->senden(Art::maus, std::move(d));
}

bool HelferKlient::taste(int vk, bool runter) {
  Daten d = le16(vk, 0);
  // Drops the unused second value of le16(), leaving three bytes in all: key 0x41 pressed is 41 00
  // 01.
  d.resize(2);
  d.push_back(runter ? 1 : 0);
  return v_->senden(Art::taste, std::move(d));
}

bool HelferKlient::ablage(const std::string& text) {
  return v_->senden(Art::ablage, datenAus(text));
}
bool HelferKlient::chat(const std::string& text) {
  return v_->senden(Art::chat, datenAus(text));
}
bool HelferKlient::ton(Daten proben) {
  return v_->senden(Art::ton, std::move(proben));
}
bool HelferKlient::spricht(bool an) {
  return v_->senden(Art::mikro, json::daten({{"an", an}}));
}
bool HelferKlient::schluesselAnfordern() {
  return v_->senden(Art::keyAnfrage, {});
}

bool HelferKlient::ping() {
  std::uint32_t nr = 0;
  {
    std::lock_guard lock(sperre_);
    // The ping's number is its index in pingZeiten_, which the pong branch of empfangen() uses to
    // find the start time. The entry must exist before the record is sent, as the pong may be
    // quick, and entries are not removed because that would shift later numbers.
    nr = static_cast<std::uint32_t>(pingZeiten_.size());
    pingZeiten_.push_back(Uhr::now());
  }
  Daten d(4);
  std::memcpy(d.data(), &nr, 4);
  return v_->senden(Art::ping, std::move(d));
}

void HelferKlient::ende() {
  v_->senden(Art::ende, {});
  v_->schliessen();
}

HelferKlient::Zahlen HelferKlient::zahlen() const {
  std::lock_guard lock(sperre_);
  return zahlen_;
}

std::optional<HelferKlient::Bild> HelferKlient::letztesBild() const {
  std::lock_guard lock(sperre_);
  return letztes_;
}

std::vector<std::string> HelferKlient::ablagen() const {
  std::lock_guard lock(sperre_);
  return ablagen_;
}

std::vector<std::string> HelferKlient::chats() const {
  std::lock_guard lock(sperre_);
  return chats_;
}

// The receive thread may already have copied the old callback, so that one can still run once
// after this returns. What it captures must live long enough; the same goes for the three setters
// below.
void HelferKlient::beiBild(std::function<void(const Bild&)> f) {
  std::lock_guard lock(sperre_);
  beiBild_ = std::move(f);
}

void HelferKlient::beiTon(std::function<void(const Daten&)> f) {
  std::lock_guard lock(sperre_);
  beiTon_ = std::move(f);
}

void HelferKlient::beiMikro(std::function<void(bool)> f) {
  std::lock_guard lock(sperre_);
  beiMikro_ = std::move(f);
}

void HelferKlient::beiNachricht(std::function<bool(Art, const Daten&)> f) {
  std::lock_guard lock(sperre_);
  beiNachricht_ = std::move(f);
}

bool HelferKlient::warten(const std::function<bool(const HelferKlient&)>& fertig,
                          std::chrono::milliseconds zeit) {
  const auto ende = Uhr::now() + zeit;
  std::unique_lock lock(sperre_);
  for (;;) {
    // The condition runs unlocked because the getters it calls take sperre_ themselves. It is
    // tested before the clock, so it gets one try even with a time of 0.
    lock.unlock();
    const bool ok = fertig(*this);
    lock.lock();
    if (ok) return true;
    if (Uhr::now() >= ende) return false;
    // A record can arrive between the test and this wait, and its signal is then missed. The 50 ms
    // cap makes sure the condition is tested again soon.
    signal_.wait_until(lock, std::min(ende, Uhr::now() + std::chrono::milliseconds(50)));
  }
}

std::optional<std::pair<int, int>> HelferKlient::jpegGroesse(const Daten& j) {
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
  std::size_t i = 2;
  // Walks from segment to segment; the bound keeps the furthest index used, i + 8, inside the
  // data.
  while (i + 9 < j.size()) {
    if (j[i] != 0xFF) return std::nullopt;
    const std::uint8_t marke = j[i + 1];
    const std::size_t laenge = static_cast<std::size_t>(j[i + 2] << 8 | j[i + 3]);
    // Markers C0 to CF start a frame header, except C4, C8 and CC. Height comes before width in it
    // and the pair is returned the other way round: 04 38 07 80 gives 1920 by 1080.
    if (marke >= 0xC0 && marke <= 0xCF && marke != 0xC4 && marke != 0xC8 && marke != 0xCC)
      return std::pair{j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16
    // leads to 20. Even a length of 0 moves on by two, so the loop ends.
    i += 2 + laenge;
  }
  return std::nullopt;
}

void HelferKlient::empfangen() {
  // The host ends a silent helper after 15 s; the caller pings, this only listens.
  while (auto n = v_->lesen(std::nullopt)) {
    // The hook sees each record except pictures first. What it takes skips the switch below, so it
    // enters neither the figures nor the lists.
    if (n->art != Art::jpeg && n->art != Art::video) {
      std::function<bool(Art, const Daten&)> haken;
      {
        std::lock_guard lock(sperre_);
        haken = beiNachricht_;
      }
      if (haken && haken(n->art, n->inhalt)) {
        signal_.notify_all();
        continue;
      }
    }
    std::function<void(const Bild&)> rueckruf;
    std::optional<Bild> bild;
    std::function<void(const Daten&)> tonRueckruf;
    std::function<void(bool)> mikroRueckruf;
    std::optional<bool> mikro;
    {
      std::lock_guard lock(sperre_);
      switch (n->art) {
        case Art::jpeg:
        case Art::video: {
          Bild b{n->art, std::move(n->inhalt), 0, 0, false, Uhr::now()};
          if (b.art == Art::jpeg) {
            if (auto g = jpegGroesse(b.inhalt)) std::tie(b.breite, b.hoehe) = *g;
            ++zahlen_.jpeg;
          } else if (b.inhalt.size() >= 5) {
            b.schluessel = (b.inhalt[0] & 1) != 0;
            // Low byte first: 80 07 is 1920. A video record under five bytes skips this branch and
            // counts in bilder but not in h264.
            b.breite = b.inhalt[1] | b.inhalt[2] << 8;
            b.hoehe = b.inhalt[3] | b.inhalt[4] << 8;
            ++zahlen_.h264;
            zahlen_.schluessel += b.schluessel ? 1 : 0;
          }
          ++zahlen_.bilder;
          zahlen_.bytes += static_cast<std::int64_t>(b.inhalt.size());
          rueckruf = beiBild_;
          // The copy has to come before the move on the next line. letztes_ and the callback each
          // get their own picture.
          letztes_ = b;
          bild = std::move(b);
          break;
        }
        case Art::videoAus:
          zahlen_.videoAbgelehnt = true;
          break;
        case Art::ton:
          // Two bytes per sample; an odd last byte is not counted.
          zahlen_.tonProben += static_cast<std::int64_t>(n->inhalt.size() / 2);
          tonRueckruf = beiTon_;
          break;
        case Art::mikro:
          // Anything but {"mikro": true/false} is ignored.
          mikro = json::wahrheit(json::objekt(n->inhalt), "mikro");
          if (mikro) {
            ++zahlen_.mikroMeldungen;
            zahlen_.mikro = mikro;
            mikroRueckruf = beiMikro_;
          }
          break;
        case Art::chat:
          chats_.push_back(utf8Bereinigt(n->inhalt));
          break;
        case Art::ablage:
          ablagen_.push_back(utf8Bereinigt(n->inhalt));
          break;
        case Art::pong:
          if (n->inhalt.size() >= 4) {
            std::uint32_t nr = 0;
            std::memcpy(&nr, n->inhalt.data(), 4);
            // Ignores numbers that no ping has used.
            if (nr < pingZeiten_.size()) {
              const double ms =
                  std::chrono::duration<double, std::milli>(Uhr::now() - pingZeiten_[nr]).count();
              // Running mean, worked out before pongs goes up: two pongs averaging 10 ms and a
              // third of 40 give (10 * 2 + 40) / 3 = 20.
              zahlen_.pongMittelMs = (zahlen_.pongMittelMs * zahlen_.pongs + ms) / (zahlen_.pongs + 1);
              zahlen_.pongMaxMs = std::max(zahlen_.pongMaxMs, ms);
              ++zahlen_.pongs;
            }
          }
          break;
        default:
          break;
      }
    }
    signal_.notify_all();
    if (bild && rueckruf) rueckruf(*bild);
    if (tonRueckruf) tonRueckruf(n->inhalt);
    if (mikro && mikroRueckruf) mikroRueckruf(*mikro);
    // Acknowledged after the callback has returned, so a slow callback delays the acknowledgement.
    if (bild && bildOk_) v_->senden(Art::bildOk, {});
    if (n->art == Art::ende) break;
  }
  v_->schliessen();
  // Wakes warten() once more, so a condition that looks at offen() notices the end.
  signal_.notify_all();
}

std::optional<Fund> hostSuchen(const std::string& id, const std::string& ziel, std::uint16_t udpPort,
                               std::chrono::milliseconds zeit) {
  Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.gueltig()) return std::nullopt;
  // Without SO_BROADCAST the system refuses to send to a broadcast address.
  const int ja = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &ja, sizeof ja);
  sockaddr_in an{};
  an.sin_family = AF_INET;
  an.sin_port = htons(udpPort);
  if (::inet_pton(AF_INET, ziel.c_str(), &an.sin_addr) != 1) return std::nullopt;
  const std::string frage = "VOKR-SUCHE|" + id;
  const auto ende = std::chrono::steady_clock::now() + zeit;
  auto naechstesSenden = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < ende) {
    // UDP may lose the question, so it is repeated every 500 ms: a search of 1200 ms asks at about
    // 0, 500 and 1000. The short poll below keeps the loop coming back here.
    if (std::chrono::steady_clock::now() >= naechstesSenden) {
      ::sendto(s.get(), frage.data(), frage.size(), 0, reinterpret_cast<sockaddr*>(&an), sizeof an);
      naechstesSenden += std::chrono::milliseconds(500);
    }
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char puffer[512];
    sockaddr_in von{};
    socklen_t laenge = sizeof von;
    const ssize_t n =
        ::recvfrom(s.get(), puffer, sizeof puffer, 0, reinterpret_cast<sockaddr*>(&von), &laenge);
    if (n <= 0) continue;
    // "VOKR-HIER|id|name|typ|port"
    std::vector<std::string> teile;
    std::string teil;
    // Runs one step past the data so that the last field, which has no '|' after it, is stored
    // too.
    for (ssize_t i = 0; i <= n; ++i) {
      if (i == n || puffer[i] == '|') {
        teile.push_back(teil);
        teil.clear();
      } else {
        teil += puffer[i];
      }
    }
    // Needs exactly five fields, so a name containing '|' is rejected. Answers for another ID are
    // skipped and the search goes on.
    if (teile.size() != 5 || teile[0] != "VOKR-HIER" || teile[1] != id) continue;
    char adresse[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &von.sin_addr, adresse, sizeof adresse);
    const long port = std::strtol(teile[4].c_str(), nullptr, 10);
    // Text that is no number reads as 0 and is dropped here; the range check also keeps the cast
    // to 16 bits exact.
    if (port <= 0 || port > 65535) continue;
    // The address is the sender's own from recvfrom(), not something the answer claims.
    return Fund{adresse, static_cast<std::uint16_t>(port), utf8Bereinigt(teile[2])};
  }
  return std::nullopt;
}

}  // namespace vok
