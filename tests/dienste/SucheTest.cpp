/*
 * Checks the responder that answers discovery queries over UDP. Suche::antwort is tested as a
 * plain function from datagram, sources and port to an optional answer, and a table covers its
 * parsing rules. The other tests start a real responder on a port picked by the kernel and talk to
 * it over loopback through the Udp helper. The sources are callbacks run on the responder's
 * thread, so state they share with a test is guarded by a mutex.
 */
#include "zugang/Suche.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace vok {
namespace {

// char may be signed; the conversion wraps a byte such as \xFF to 255, so raw bytes arrive
// unchanged.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// One row of the table: was labels a failure, erlaubt and name feed the sources, and erwartet is
// nullopt where silence is expected.
struct Fall {
  const char* was;
  std::string datagramm;
  bool erlaubt;
  std::string name;
  std::optional<std::string> erwartet;
};

const std::string kAntwort = "VOKR-HIER|123456789|Buero|mac|47810";

TEST(SucheAntwort, EntscheidetJeDatagramm) {
  const std::string frage = "VOKR-SUCHE|123456789";
  // Fills up to the receive buffer with separators, then a third field beyond it.
  const std::string lang =
      frage + std::string(Suche::pufferGroesse - frage.size(), '|') + std::string(88, 'x');
  // The ID straddles the 512-byte cut.
  const std::string zerschnitten = "VOKR-SUCHE" + std::string(Suche::pufferGroesse - 14, '|') + "123456789";
  // Empty fields between separators are dropped, after which exactly two must remain: the keyword
  // and the ID, both compared whole. Names get the opposite treatment: each separator in them
  // becomes a space, so "A|B||C" turns into "A B  C" and the answer keeps its five fields.
  const Fall faelle[] = {
      {"einfache Frage", frage, true, "Buero", kAntwort},
      {"doppelter Trenner", "VOKR-SUCHE||123456789", true, "Buero", kAntwort},
      {"Trenner am Rand", "|VOKR-SUCHE|123456789|", true, "Buero", kAntwort},
      {"ID mit Leerzeichen", "VOKR-SUCHE|123 456 789", true, "Buero", std::nullopt},
      {"ID mit Rand", "VOKR-SUCHE| 123456789", true, "Buero", std::nullopt},
      {"drittes Feld", "VOKR-SUCHE|123456789|x", true, "Buero", std::nullopt},
      {"andere ID", "VOKR-SUCHE|987654321", true, "Buero", std::nullopt},
      {"nur das Wort", "VOKR-SUCHE", true, "Buero", std::nullopt},
      {"Gross/klein", "vokr-suche|123456789", true, "Buero", std::nullopt},
      {"fremdes Wort", "VOKR-HIER|123456789", true, "Buero", std::nullopt},
      {"leer", "", true, "Buero", std::nullopt},
      {"Zugang aus", frage, false, "Buero", std::nullopt},
      {"Trenner im Namen", frage, true, "A|B||C", "VOKR-HIER|123456789|A B  C|mac|47810"},
      {"kein Name", frage, true, "", "VOKR-HIER|123456789|Mac|mac|47810"},
      {"Umlaut im Namen", frage, true, "B\xC3\xBCro", "VOKR-HIER|123456789|B\xC3\xBCro|mac|47810"},
      // Invalid bytes become U+FFFD; they must neither vanish nor swallow a separator.
      {"ungueltiges Byte in der ID",
       "VOKR-SUCHE|12345\xFF"
       "6789",
       true, "Buero", std::nullopt},
      {"ungueltiges Feld zwischen Trennern", "VOKR-SUCHE|\xF0|123456789", true, "Buero", std::nullopt},
      {"abgebrochene Folge vor Trenner", "VOKR-SUCHE\xE2\x82|123456789", true, "Buero", std::nullopt},
      {"600 Bytes, Rest abgeschnitten", lang, true, "Buero", kAntwort},
      {"ID am Schnitt", zerschnitten, true, "Buero", std::nullopt},
  };
  for (const auto& f : faelle) {
    // The callbacks refer to the current row, so the sources are built anew for each case and used
    // within it.
    const Suche::Quellen quellen{[] { return std::string("123456789"); }, [&] { return f.erlaubt; },
                                 [&] { return f.name; }};
    const auto d = bytes(f.datagramm);
    EXPECT_EQ(Suche::antwort(d, quellen, 47810), f.erwartet) << f.was;
  }
}

TEST(SucheAntwort, NenntDenUebergebenenPort) {
  const Suche::Quellen quellen{[] { return std::string("123456789"); }, [] { return true; },
                               [] { return std::string("Buero"); }};
  EXPECT_EQ(Suche::antwort(bytes("VOKR-SUCHE|123456789"), quellen, 50123),
            "VOKR-HIER|123456789|Buero|mac|50123");
}

// A loopback socket that plays the searching side. It sets no SO_REUSEADDR, which the test with
// the taken port relies on.
class Udp {
 public:
  Udp() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // Zero initialisation leaves the port at 0, so bind lets the kernel choose a free one; port()
    // asks for it afterwards.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Udp() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  void senden(std::string_view text, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(text.size()));
  }
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }
  // The next datagram and its sender's port; none after 10 s so a fault fails instead of hanging.
  std::optional<std::pair<std::string, std::uint16_t>> empfangen() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return std::nullopt;
    char puffer[1024];
    sockaddr_in von{};
    socklen_t l = sizeof von;
    const ssize_t n = ::recvfrom(fd_, puffer, sizeof puffer, 0, reinterpret_cast<sockaddr*>(&von), &l);
    if (n < 0) return std::nullopt;
    return std::pair{std::string(puffer, static_cast<std::size_t>(n)), ntohs(von.sin_port)};
  }

 private:
  int fd_;
};

// An empty callback has to be refused at the start, since calling it on the first query would
// throw on the responder's thread.
TEST(Suche, StartOhneQuelleOderPortGibtNichts) {
  const Suche::Quellen voll{[] { return std::string("123456789"); }, [] { return true; },
                            [] { return std::string("x"); }};
  EXPECT_EQ(Suche::starten(0, 47810, {{}, voll.erlaubt, voll.name}), nullptr);
  EXPECT_EQ(Suche::starten(0, 47810, {voll.id, {}, voll.name}), nullptr);
  EXPECT_EQ(Suche::starten(0, 47810, {voll.id, voll.erlaubt, {}}), nullptr);

  // A port held by a socket without SO_REUSEADDR stays taken.
  Udp belegt;
  EXPECT_EQ(Suche::starten(belegt.port(), 47810, voll), nullptr);
}

TEST(Suche, AntwortetUeberLoopback) {
  // Guards id, which the test changes while the responder's thread may be reading it.
  std::mutex sperre;
  std::string id = "123456789";
  auto suche = Suche::starten(0, 47810,
                              {[&] {
                                 std::lock_guard l(sperre);
                                 return id;
                               },
                               [] { return true; }, [] { return std::string("Buero"); }});
  ASSERT_NE(suche, nullptr);
  ASSERT_NE(suche->port(), 0);

  Udp helfer;
  // Unanswered datagrams are sent first: the first answer must belong to the last query.
  helfer.senden("VOKR-SUCHE|987654321", suche->port());
  helfer.senden("Unsinn", suche->port());
  helfer.senden("VOKR-SUCHE|123456789", suche->port());
  auto a = helfer.empfangen();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, kAntwort);
  // The answer has to come from the port that was asked, as a searching client may match answers
  // by sender.
  EXPECT_EQ(a->second, suche->port());

  // The ID is read fresh per query.
  {
    std::lock_guard l(sperre);
    id = "555000111";
  }
  // 20 bytes of query, 492 separators and 88 x make 600 bytes; the first 512 hold the query and
  // separators alone, so two fields remain and an answer is due.
  const std::string frage = "VOKR-SUCHE|555000111";
  // The kernel drops what exceeds the 512-byte buffer, third field included.
  helfer.senden(frage + std::string(Suche::pufferGroesse - frage.size(), '|') + std::string(88, 'x'),
                suche->port());
  a = helfer.empfangen();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "VOKR-HIER|555000111|Buero|mac|47810");
}

// The owner may let go inside a callback (its last reference dropped on
// "vok.suche"); the responder must neither join itself nor use freed state.
TEST(Suche, EndeAusDemEigenenFaden) {
  std::mutex sperre;
  std::unique_ptr<Suche> suche;
  // Takes the pointer out under the lock but destroys the responder after releasing it, while the
  // responder is still waiting for this callback's result. After the reset the lambda uses none of
  // its captures, because the stored copy it runs from may be gone.
  auto name = [&] {
    std::unique_ptr<Suche> weg;
    {
      std::lock_guard l(sperre);
      weg = std::move(suche);
    }
    weg.reset();
    return std::string("Buero");
  };
  std::uint16_t port = 0;
  {
    // Held across start and assignment, so a callback cannot look at suche before it is set. The
    // port is copied because the responder will be gone later.
    std::lock_guard l(sperre);
    suche = Suche::starten(0, 47810, {[] { return std::string("123456789"); }, [] { return true; }, name});
    ASSERT_NE(suche, nullptr);
    port = suche->port();
  }
  Udp helfer;
  helfer.senden("VOKR-SUCHE|123456789", port);
  // The answer still has to arrive although its responder was destroyed while composing it.
  const auto a = helfer.empfangen();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, kAntwort);
  // The callback emptied suche before the answer was sent, so the pointer has to be null by now.
  std::lock_guard l(sperre);
  EXPECT_EQ(suche, nullptr);
}

}  // namespace
}  // namespace vok
