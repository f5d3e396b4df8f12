/*
 * Checks the byte channel and what is built on it: address splitting, little-endian lengths, JSON
 * frames and the TLS connection to a server. Most channel tests use a connected pair, with the
 * Kanal on one end and a raw socket on the other, so that the peer can be slow, silent or gone at
 * will. The rule running through them is that a read that can't be completed closes the channel,
 * while a frame with a bad length does not. The TLS tests talk to an echo server in another
 * thread, with certificates made for the run.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Schleife.h"
#include "netz/JsonRahmen.h"
#include "netz/Kanal.h"
#include "netz/Netz.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using test::allesLesen;
using test::allesSchreiben;
using test::kanalPaar;
using Uhr = std::chrono::steady_clock;

TEST(Netz, TeilenAmLetztenDoppelpunkt) {
  struct Fall {
    const char* adresse;
    const char* host;
    std::uint16_t port;
  };
  // Only a last part that is a whole number from 0 to 65535 counts as a port. Otherwise the entire
  // text, colon included, stays the host and the default port applies, as for
  // "relay.example:70000". Port 0 is taken as given.
  const Fall faelle[] = {
      {"relay.example", "relay.example", 47820},
      {"relay.example:443", "relay.example", 443},
      {"a:b:443", "a:b", 443},
      {"relay.example:", "relay.example:", 47820},
      {"relay.example:70000", "relay.example:70000", 47820},
      {"relay.example:-1", "relay.example:-1", 47820},
      {"relay.example:44x", "relay.example:44x", 47820},
      {"relay.example:0", "relay.example", 0},
      {"relay.example:65535", "relay.example", 65535},
  };
  for (const auto& f : faelle) {
    const auto [host, port] = Netz::teilen(f.adresse);
    EXPECT_EQ(host, f.host) << f.adresse;
    EXPECT_EQ(port, f.port) << f.adresse;
  }
}

// le32 returns -1 when fewer than four bytes remain at the offset, which is also the value of four
// 0xFF bytes. Callers therefore can't tell the two apart, but can refuse both as a negative
// length.
TEST(Netz, Le32MitVorzeichenUndGrenzen) {
  const Daten fuenf = {0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(Netz::le32(fuenf, 1), 0x04030201);
  EXPECT_EQ(Netz::le32(Daten{1, 2, 3, 4}, 1), -1);
  EXPECT_EQ(Netz::le32(Daten{0xFF, 0xFF, 0xFF, 0xFF}, 0), -1);
  EXPECT_EQ(Netz::le32(Daten{0x00, 0x00, 0x00, 0x80}, 0), -2147483648LL);
  EXPECT_EQ(Netz::le32(Daten{}, 0), -1);
  // With this offset, adding four would wrap round to 3 and pass a careless bounds check.
  EXPECT_EQ(Netz::le32(fuenf, static_cast<std::size_t>(-1)), -1);
  Daten d;
  // Only the low 32 bits are written: 0x100000102 leaves 02 01 00 00.
  Netz::anhaengen32(d, 0x1'0000'0102ULL);
  EXPECT_EQ(d, (Daten{0x02, 0x01, 0x00, 0x00}));
}

// Asking for no bytes, or a negative number, succeeds with empty data whatever the channel's
// state. Closing twice is allowed.
TEST(Kanal, LesenOhneBytesGibtLeeresAuchWennZu) {
  auto [kanal, gegenueber] = kanalPaar();
  kanal->schliessen();
  kanal->schliessen();
  EXPECT_FALSE(kanal->offen());
  EXPECT_EQ(kanal->lesen(0, std::chrono::seconds(1)), Daten{});
  EXPECT_EQ(kanal->lesen(-5, std::chrono::seconds(1)), Daten{});
  EXPECT_FALSE(kanal->lesen(1, std::chrono::seconds(1)));
  EXPECT_FALSE(kanal->schreiben(Daten{1}));
  // The peer sees the end of the stream.
  char c;
  // A recv() result of 0 is the orderly end of the stream, not an error.
  EXPECT_EQ(::recv(gegenueber.get(), &c, 1, 0), 0);
}

TEST(Kanal, FristGiltFuerJedeEmpfangsrunde) {
  auto [kanal, gegenueber] = kanalPaar();
  // The thread gets the bare descriptor, so gegenueber must stay open until the join.
  std::thread tropfen([fd = gegenueber.get()] {
    for (char c = 'a'; c < 'e'; ++c) {
      std::this_thread::sleep_for(300ms);
      allesSchreiben(fd, &c, 1);
    }
  });
  // Four bytes over 1.2 s, each within 0.8 s of the previous one.
  const auto daten = kanal->lesen(4, std::chrono::milliseconds(800));
  tropfen.join();
  ASSERT_TRUE(daten);
  EXPECT_EQ(textAus(*daten), "abcd");
  EXPECT_TRUE(kanal->offen());
}

// Two of four bytes arrive, then nothing. The read gives no partial result, and the channel closes
// because the position in the stream would no longer be known to the next reader.
TEST(Kanal, StilleUeberDieFristSchliesst) {
  auto [kanal, gegenueber] = kanalPaar();
  allesSchreiben(gegenueber.get(), "ab", 2);
  EXPECT_FALSE(kanal->lesen(4, std::chrono::milliseconds(200)));
  EXPECT_FALSE(kanal->offen());
}

// The peer ends only its sending half after three of the four bytes, so the read meets the end of
// the stream and not a time limit.
TEST(Kanal, EndeVorDerVollenZahlSchliesst) {
  auto [kanal, gegenueber] = kanalPaar();
  allesSchreiben(gegenueber.get(), "abc", 3);
  ::shutdown(gegenueber.get(), SHUT_WR);
  EXPECT_FALSE(kanal->lesen(4, std::chrono::seconds(5)));
  EXPECT_FALSE(kanal->offen());
}

TEST(Kanal, OhneFristWartenBisDatenOderSchliessen) {
  auto [kanal, gegenueber] = kanalPaar();
  std::thread spaet([fd = gegenueber.get()] {
    std::this_thread::sleep_for(200ms);
    allesSchreiben(fd, "xy", 2);
  });
  // nullopt means no time limit, so the read outlasts the 200 ms of silence.
  const auto daten = kanal->lesen(2, std::nullopt);
  spaet.join();
  ASSERT_TRUE(daten);
  EXPECT_EQ(textAus(*daten), "xy");

  // schliessen() from another thread wakes a read without limit.
  auto blockiert = std::async(std::launch::async, [k = kanal] { return k->lesen(1, std::nullopt); });
  // Gives the other thread time to block in its read before the channel is closed.
  std::this_thread::sleep_for(100ms);
  kanal->schliessen();
  ASSERT_EQ(blockiert.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blockiert.get());
}

TEST(Kanal, SchreibenOhneAbnehmerScheitertNachDerFrist) {
  auto [kanal, gegenueber] = kanalPaar();
  kanal->schreibFrist(300ms);
  // 64 MiB is meant to exceed what the socket buffers take up. As the peer reads nothing, the
  // write stalls and its 300 ms limit ends it.
  const Daten gross(64 * 1024 * 1024, 0x55);
  EXPECT_FALSE(kanal->schreiben(gross));
  EXPECT_FALSE(kanal->offen());
}

// The peer sends nothing back until it has all 3 MiB, so the read is started first and waits while
// the write goes on. If a waiting read held up the writer, the echo would never come.
TEST(Kanal, LesenUndSchreibenZugleich) {
  auto [kanal, gegenueber] = kanalPaar();
  const Daten block(3 * 1024 * 1024, 0xA5);
  // The peer echoes everything it gets.
  std::thread echo([fd = gegenueber.get(), n = block.size()] {
    Daten puffer(n);
    if (allesLesen(fd, puffer.data(), n)) allesSchreiben(fd, puffer.data(), n);
  });
  auto leser = std::async(std::launch::async, [k = kanal, n = block.size()] {
    return k->lesen(static_cast<std::int64_t>(n), std::chrono::seconds(10));
  });
  EXPECT_TRUE(kanal->schreiben(block));
  const auto zurueck = leser.get();
  echo.join();
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(*zurueck, block);
}

TEST(Kanal, StartNachAussen) {
  test::Hoerer h;
  auto gut = std::make_shared<Kanal>("127.0.0.1", h.port(), false);
  EXPECT_TRUE(gut->starten(std::chrono::seconds(2)));
  // The connection could already be established before this accept, because the system completes
  // it in the listener's queue.
  Fd angenommen = h.annehmen();
  EXPECT_TRUE(gut->schreiben(datenAus("hi")));
  char puffer[2];
  EXPECT_TRUE(allesLesen(angenommen.get(), puffer, 2));

  // The listener is closed again at the end of the block, which leaves a port that should refuse
  // connections.
  std::uint16_t freierPort = 0;
  {
    test::Hoerer weg;
    freierPort = weg.port();
  }
  auto abgewiesen = std::make_shared<Kanal>("127.0.0.1", freierPort, false);
  EXPECT_FALSE(abgewiesen->starten(std::chrono::seconds(2)));
  EXPECT_FALSE(abgewiesen->offen());
}

// JSON frames: announced lengths outside 1..16384 leave the channel open.
TEST(JsonRahmen, LaengenUndInhalte) {
  struct Fall {
    std::int64_t laenge;
    std::string inhalt;
    bool gelesen;
    // Left empty when the content isn't compared as text; the longest frame is checked by the size
    // of its field instead.
    std::string erwartet;
  };
  // Within the limits, content that is broken or not an object still counts as a frame and yields
  // an empty object. Trailing blanks are accepted. The last row meets the upper limit exactly: the
  // 8 characters around the value plus 16376 times y make 16384.
  const Fall faelle[] = {
      {0, "", false, ""},
      {16385, "", false, ""},
      {-1, "", false, ""},
      {5, "[1,2]", true, "{}"},
      {8, "{kaputt}", true, "{}"},
      {11, "{\"a\":\"b\"}  ", true, "{\"a\":\"b\"}"},
      {16384, "{\"x\":\"" + std::string(16384 - 8, 'y') + "\"}", true, ""},
  };
  for (const auto& f : faelle) {
    auto [kanal, gegenueber] = kanalPaar();
    Daten rahmen;
    // The cast turns -1 into four 0xFF bytes on the wire. For the refused lengths no content
    // follows.
    Netz::anhaengen32(rahmen, static_cast<std::size_t>(f.laenge));
    rahmen.insert(rahmen.end(), f.inhalt.begin(), f.inhalt.end());
    allesSchreiben(gegenueber.get(), rahmen.data(), rahmen.size());
    const auto o = JsonRahmen::lesen(*kanal, std::chrono::seconds(2));
    EXPECT_EQ(o.has_value(), f.gelesen) << f.laenge;
    EXPECT_TRUE(kanal->offen()) << f.laenge;
    if (o && !f.erwartet.empty()) {
      EXPECT_EQ(json::text(*o), f.erwartet);
    }
    if (o && f.laenge == 16384) {
      EXPECT_EQ(json::text(*o, "x").value_or("").size(), 16384u - 8);
    }
  }
}

TEST(JsonRahmen, SchreibenKompaktMitLaenge) {
  auto [kanal, gegenueber] = kanalPaar();
  ASSERT_TRUE(JsonRahmen::schreiben(*kanal, json::Objekt{{"typ", "ping"}}));
  // Four bytes of length, then the 14 characters of the compact text, hence 0x0E in the first
  // byte.
  char puffer[4 + 14];
  ASSERT_TRUE(allesLesen(gegenueber.get(), puffer, sizeof puffer));
  // The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(std::string(puffer, 4), std::string("\x0E\x00\x00\x00", 4));
  EXPECT_EQ(std::string(puffer + 4, 14), "{\"typ\":\"ping\"}");
}

// TLS against a local server whose certificate the test's own trust file holds.
class TlsKanal : public ::testing::Test {
 protected:
  // Makes two self-signed certificates that both name localhost but have different keys. The echo
  // server presents "server"; "fremd" serves as a trust file that doesn't match it. The process id
  // in the folder name keeps simultaneous runs apart.
  static void SetUpTestSuite() {
    ordner_ = std::filesystem::temp_directory_path() / ("vok-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner_);
    const auto erzeugen = [](const std::filesystem::path& basis, const char* san) {
      const std::string befehl =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=vok-test "
          "-addext subjectAltName=" +
          std::string(san) + " -keyout '" + basis.string() + ".key' -out '" + basis.string() +
          ".crt' >/dev/null 2>&1";
      return std::system(befehl.c_str()) == 0;
    };
    ASSERT_TRUE(erzeugen(ordner_ / "server", "DNS:localhost"));
    ASSERT_TRUE(erzeugen(ordner_ / "fremd", "DNS:localhost"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(ordner_); }

  // OpenSSL takes its default trust file from this variable, so it must be set before the client
  // connects. TearDown clears it, which also undoes a change made within a test.
  void SetUp() override { ::setenv("SSL_CERT_FILE", (ordner_ / "server.crt").c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Accepts one connection, completes TLS, reads the magic and echoes every
  // JSON frame back until the client closes. Returns the magic it got.
  std::future<std::string> server(test::Hoerer& h) {
    // The listener is used by reference and has to outlive the future. The tests declare it first
    // for that reason.
    return std::async(std::launch::async, [&h] {
      std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
      SSL_CTX_use_certificate_file(ctx.get(), (ordner_ / "server.crt").c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx.get(), (ordner_ / "server.key").c_str(), SSL_FILETYPE_PEM);
      Fd fd = h.annehmen();
      std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
      SSL_set_fd(ssl.get(), fd.get());
      // A failed handshake gives a text that differs from the magic, so the thread ends instead of
      // waiting for data.
      if (SSL_accept(ssl.get()) != 1) return std::string("kein TLS");
      char magie[4];
      if (SSL_read(ssl.get(), magie, 4) != 4) return std::string("keine Magie");
      char puffer[65536];
      for (;;) {
        const int n = SSL_read(ssl.get(), puffer, sizeof puffer);
        if (n <= 0 || SSL_write(ssl.get(), puffer, n) != n) break;
      }
      return std::string(magie, 4);
    });
  }

  static inline std::filesystem::path ordner_;
};

TEST_F(TlsKanal, ZumServerMitMagieUndGleichzeitigemVerkehr) {
  test::Hoerer h;
  auto ergebnis = server(h);
  auto kanal = Kanal::zumServer("localhost:" + std::to_string(h.port()));
  ASSERT_TRUE(kanal);
  // With about 3000 bytes per frame, roughly 600 KB go each way. The replies must be read while
  // sending is still under way, or the echo could stall on full buffers.
  constexpr int anzahl = 200;
  // Writer and reader run at the same time on one TLS channel.
  auto leser = std::async(std::launch::async, [k = kanal] {
    int gelesen = 0;
    while (gelesen < anzahl) {
      const auto o = JsonRahmen::lesen(*k, std::chrono::seconds(10));
      // The echo keeps the order, so frame number gelesen has to carry exactly that n; a lost or
      // mixed-up frame stops the count.
      if (!o || json::ganzzahl(*o, "n") != gelesen) break;
      ++gelesen;
    }
    return gelesen;
  });
  for (int i = 0; i < anzahl; ++i) {
    ASSERT_TRUE(JsonRahmen::schreiben(*kanal, json::Objekt{{"n", i}, {"fuellung", std::string(3000, 'f')}}));
  }
  EXPECT_EQ(leser.get(), anzahl);
  // Closing ends the server's echo loop. Without it the get() below would wait for a thread that
  // is still reading.
  kanal->schliessen();
  EXPECT_EQ(ergebnis.get(), "VOKR");
}

TEST_F(TlsKanal, FalscherHostnameOderFremdeWurzelScheitern) {
  {
    test::Hoerer h;
    auto ergebnis = server(h);
    // The certificate names localhost only.
    EXPECT_FALSE(Kanal::zumServer("127.0.0.1:" + std::to_string(h.port())));
    // The server thread uses h, so it is awaited before the block ends.
    ergebnis.wait();
  }
  {
    ::setenv("SSL_CERT_FILE", (ordner_ / "fremd.crt").c_str(), 1);
    // Here the host name fits, but the trust file holds the other certificate, so only the check
    // of the issuer can fail.
    test::Hoerer h;
    auto ergebnis = server(h);
    EXPECT_FALSE(Kanal::zumServer("localhost:" + std::to_string(h.port())));
    ergebnis.wait();
  }
}

}  // namespace
}  // namespace vok
