/*
 * Answers discovery datagrams from one background thread: starten() binds the socket, hands it
 * with the callbacks to a shared Innen, and laufen() waits in poll for a datagram or the wake-up
 * descriptor. Each non-empty datagram goes through antwort(), which decodes, splits and checks it,
 * and only a text it returns is sent back to the sender. Innen is filled before the thread starts
 * and is read without a lock afterwards.
 */
#include "zugang/Suche.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "basis/Fd.h"
#include "basis/Wecker.h"

namespace vok {

namespace {

constexpr std::string_view frageWort = "VOKR-SUCHE";
constexpr std::string_view ersatzZeichen = "\xEF\xBF\xBD";  // U+FFFD

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD, so an
// invalid byte never swallows the ASCII that follows it (a "|" stays a separator).
std::string utf8Ersetzt(std::span<const std::uint8_t> b) {
  std::string aus;
  aus.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      aus.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t folge = 0;
    // The narrowed ranges reject overlong forms (E0 80, F0 80), surrogates (ED A0) and values
    // above U+10FFFF (F4 90); later continuation bytes take the full 80 to BF.
    std::uint8_t unten = 0x80, oben = 0xBF;  // allowed range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      folge = 1;
    } else if (c == 0xE0) {
      folge = 2, unten = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      folge = 2;
    } else if (c == 0xED) {
      folge = 2, oben = 0x9F;
    } else if (c == 0xF0) {
      folge = 3, unten = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      folge = 3;
    } else if (c == 0xF4) {
      folge = 3, oben = 0x8F;
    } else {
      aus += ersatzZeichen;
      ++i;
      continue;
    }
    // j counts the bytes accepted so far, the lead byte included. E2 82 7C stops at j = 2: one
    // U+FFFD replaces E2 82, and 7C is decoded next as a separator.
    std::size_t j = 1;
    for (; j <= folge && i + j < b.size(); ++j) {
      const std::uint8_t d = b[i + j];
      const bool passt = j == 1 ? (d >= unten && d <= oben) : (d >= 0x80 && d <= 0xBF);
      if (!passt) break;
    }
    if (j > folge) {
      aus.append(reinterpret_cast<const char*>(b.data() + i), folge + 1);
      i += folge + 1;
    } else {
      aus += ersatzZeichen;
      i += j;
    }
  }
  return aus;
}

// Splits at "|", dropping empty pieces; stops early once more than `hoechstens` exist.
std::vector<std::string_view> teile(std::string_view text, std::size_t hoechstens) {
  // The pieces are views into `text`, which must outlive them. The limit is tested before each
  // search, so up to hoechstens + 1 pieces come back, enough to tell too many from exactly right;
  // "a||b" gives "a" and "b".
  std::vector<std::string_view> stuecke;
  std::size_t anfang = 0;
  while (anfang <= text.size() && stuecke.size() <= hoechstens) {
    const std::size_t ende = std::min(text.find('|', anfang), text.size());
    if (ende > anfang) stuecke.push_back(text.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }
  return stuecke;
}

}  // namespace

struct Suche::Innen {
  Fd sock;
  Wecker wecker;
  std::uint16_t port = 0;
  std::uint16_t tcpPort = 0;
  Quellen quellen;
};

std::optional<std::string> Suche::antwort(std::span<const std::uint8_t> datagramm, const Quellen& quellen,
                                          std::uint16_t tcpPort) {
  if (datagramm.empty()) return std::nullopt;
  const std::string text = utf8Ersetzt(datagramm.first(std::min(datagramm.size(), pufferGroesse)));
  const auto stuecke = teile(text, 2);
  if (stuecke.size() != 2 || stuecke[0] != frageWort) return std::nullopt;
  // Fetched once, so the ID compared is also the ID sent, even if it changes meanwhile.
  const std::string id = quellen.id();
  if (stuecke[1] != id) return std::nullopt;
  if (!quellen.erlaubt()) return std::nullopt;
  std::string name = quellen.name();
  // An empty field would vanish on the helper's side, which drops empty pieces too.
  if (name.empty()) name = "Mac";
  // A "|" in the name would add a field to the answer, so "A|B" goes out as "A B".
  for (char& z : name) {
    if (z == '|') z = ' ';
  }
  return "VOKR-HIER|" + id + "|" + name + "|mac|" + std::to_string(tcpPort);
}

std::unique_ptr<Suche> Suche::starten(std::uint16_t udpPort, std::uint16_t tcpPort, Quellen quellen) {
  if (!quellen.id || !quellen.erlaubt || !quellen.name) return nullptr;
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return nullptr;
  const int an = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &an, sizeof an) != 0 ||
      ::setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &an, sizeof an) != 0) {
    return nullptr;
  }
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_ANY);
  adresse.sin_port = htons(udpPort);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse) != 0) return nullptr;
  // Reads back the port the system chose when udpPort is 0.
  socklen_t laenge = sizeof adresse;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&adresse), &laenge) != 0) return nullptr;

  auto innen = std::make_shared<Innen>();
  innen->sock = std::move(sock);
  innen->port = ntohs(adresse.sin_port);
  innen->tcpPort = tcpPort;
  innen->quellen = std::move(quellen);
  if (!innen->wecker.gueltig()) return nullptr;
  auto suche = std::make_unique<Suche>(std::move(innen));
  // The thread shares Innen: a callback may drop the last owner of this object.
  if (!suche->faden_.starten("vok.suche", [innen = suche->innen_](std::stop_token halt) {
        // The stop request comes from another thread while poll waits without a timeout; waking
        // the descriptor is what ends that wait. If the stop was requested already, the callback
        // runs at once on construction.
        std::stop_callback wecken(halt, [&innen] { innen->wecker.wecken(); });
        laufen(*innen);
      }))
    return nullptr;
  return suche;
}

Suche::Suche(std::shared_ptr<Innen> innen) : innen_(std::move(innen)) {}

Suche::~Suche() = default;

std::uint16_t Suche::port() const {
  return innen_->port;
}

void Suche::laufen(const Innen& innen) {
  std::array<std::uint8_t, pufferGroesse> puffer{};
  for (;;) {
    pollfd warten[2] = {{innen.sock.get(), POLLIN, 0}, {innen.wecker.fd(), POLLIN, 0}};
    if (::poll(warten, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a steady stream of datagrams cannot delay the stop.
    if (warten[1].revents != 0) return;
    if (warten[0].revents == 0) continue;
    sockaddr_in absender{};
    socklen_t laenge = sizeof absender;
    // MSG_DONTWAIT, because a readable socket does not guarantee a datagram: Linux may still
    // discard one with a bad checksum, and a blocking read would then hang past a stop.
    const ssize_t n = ::recvfrom(innen.sock.get(), puffer.data(), puffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&absender), &laenge);
    if (n < 1) continue;
    const auto text =
        antwort(std::span(puffer.data(), static_cast<std::size_t>(n)), innen.quellen, innen.tcpPort);
    if (!text) continue;
    // A failed answer is the helper's loss only; it will ask again.
    ::sendto(innen.sock.get(), text->data(), text->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&absender), laenge);
  }
}

}  // namespace vok
