// The HTTP client against real HTTPS servers on loopback that present the
// test CA's certificate; the client trusts it only through SSL_CERT_FILE or
// SSL_CERT_DIR, as production trusts the system store.

#include "web/Web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "ErsatzCloud.h"
#include "TestCa.h"
#include "basis/Fd.h"

using namespace std::chrono_literals;
using vok::Web;
using vok::test::ErsatzCloud;
using vok::test::TestCa;
using Json = nlohmann::json;

namespace {

// The trust settings are environment variables and so hold for the whole process. SetUp starts
// each test from the test CA alone, and TearDown clears both variables so that a test which
// changed them does not affect the next.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestCa::gemeinsam().ordner.empty()) << "openssl konnte die Test-CA nicht anlegen";
    ::unsetenv("SSL_CERT_DIR");
    TestCa::gemeinsam().vertrauen();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }
};

// The 20 s deadline keeps a hanging request from blocking the run. Tests of another limit shorten
// it, remove it or check that they finish well before it.
Web::Anfrage anfrage(std::string adresse) {
  Web::Anfrage a;
  a.adresse = std::move(adresse);
  a.bis = Web::Uhr::now() + 20s;
  return a;
}

// A listening socket that nobody accepts: TCP connects, TLS never starts.
struct StummerPort {
  // The Fd owns the socket and closes it with the object, which geschlossenerPort relies on.
  vok::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  StummerPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back.
    // If bind or listen fails, port stays 0 as the sign of failure.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), l) != 0 || ::listen(fd.get(), 4) != 0) return;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
};

int geschlossenerPort() {
  StummerPort p;
  // The number is copied out before p is destroyed, so the caller gets a port whose listener has
  // just gone.
  return p.port;  // closed when p goes
}

}  // namespace

TEST_F(WebTest, PostMitKopfUndKoerperErreichtDenServer) {
  ErsatzCloud server;
  ASSERT_TRUE(server.laeuft());
  server.regel("/echo", {{"status", 201}, {"json", {{"ja", true}}}, {"kopf", {{"X-Etwas", "1"}}}});
  auto a = anfrage(server.adresse() + "/echo");
  a.methode = "POST";
  a.kopfzeilen = {"Content-Type: application/json", "X-Probe: wert"};
  a.koerper = std::string(5000, 'k');  // larger than libcurl's Expect threshold
  auto r = Web::senden(a);
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(r->status, 201);
  // The text is compared byte for byte, including the space the server's JSON output puts after
  // the colon.
  EXPECT_EQ(vok::textAus(r->koerper), "{\"ja\": true}");
  EXPECT_EQ(r->laenge, r->koerper.size());
  EXPECT_EQ(r->inhaltsTyp, "application/json");
  // Without a Location header the field is empty rather than an error.
  EXPECT_EQ(r->ort, "");
  auto anfragen = server.anfragen();
  ASSERT_EQ(anfragen.size(), 1u);
  EXPECT_EQ(anfragen[0]["methode"], "POST");
  // The server records header names in lower case, so X-Probe is found as x-probe.
  EXPECT_EQ(anfragen[0]["kopf"]["x-probe"], "wert");
  // With Expect: 100-continue a client holds the body back until an interim answer or a timeout;
  // this client must send it at once.
  EXPECT_FALSE(anfragen[0]["kopf"].contains("expect"));
  EXPECT_EQ(anfragen[0]["koerper"].get<std::string>().size(), 5000u);
}

// An HTTP error status is still a result: the 503 arrives with its body, and grund() is left for
// requests that got no usable answer.
TEST_F(WebTest, DeleteUndFehlerstatusSindAntworten) {
  ErsatzCloud server;
  server.regel("/weg", {{"status", 503}, {"koerper", "kaputt"}});
  auto a = anfrage(server.adresse() + "/weg");
  a.methode = "DELETE";
  auto r = Web::senden(a);
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(vok::textAus(r->koerper), "kaputt");
  EXPECT_EQ(server.anfragen().at(0)["methode"], "DELETE");
}

// SSL_CERT_DIR is read like OpenSSL reads it: a hashed folder of CA certificates.
TEST_F(WebTest, VertrauenUeberZertifikatsordner) {
  ErsatzCloud server;
  const auto ordner = TestCa::gemeinsam().ordner / "hash";
  std::filesystem::create_directories(ordner);
  // The folder belongs to the shared test CA and may outlive this test, so an existing copy is
  // overwritten.
  std::filesystem::copy_file(TestCa::gemeinsam().ca(), ordner / "ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  // OpenSSL finds a CA in a folder by a file name made from the subject's hash. rehash creates
  // those links; ca.pem alone would not be found.
  ASSERT_EQ(std::system(("openssl rehash '" + ordner.string() + "' >/dev/null 2>&1").c_str()), 0);
  ::setenv("SSL_CERT_FILE", (ordner / "gibt-es-nicht.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", ordner.c_str(), 1);
  // SSL_CERT_FILE names a file that does not exist, so trust can come from the folder alone. The
  // 404 for a path without a rule is enough to prove that TLS succeeded.
  auto r = Web::senden(anfrage(server.adresse() + "/"));
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(r->status, 404);
}

// Without the test CA the system store decides, and it does not know it.
TEST_F(WebTest, OhneTestCaKeinVertrauen) {
  ErsatzCloud server;
  ::unsetenv("SSL_CERT_FILE");
  auto r = Web::senden(anfrage(server.adresse() + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "zertifikat");
  // The handshake fails before any HTTP is sent, so the server has recorded no request.
  EXPECT_TRUE(server.anfragen().empty());
}

// One row of the table. The function receives a path of its own, so that all rows can share the
// servers. An empty grund selects the checks of status and ortAnfang; otherwise those two are
// ignored.
struct Fehlerfall {
  const char* name;
  // Prepares the server(s) and returns the request.
  // Sets up `pfad` on the server (or the other) and returns the request.
  std::function<Web::Anfrage(ErsatzCloud& server, ErsatzCloud& anderer, const std::string& pfad)> vorbereiten;
  const char* grund;      // expected reason word, or "" for an answer
  int status;             // expected status when an answer
  const char* ortAnfang;  // expected start of the Location, for redirects
};

TEST_F(WebTest, Netzfehler) {
  const std::vector<Fehlerfall> faelle = {
      {"Umleitung auf anderen Host wird nicht verfolgt",
       [](ErsatzCloud& s, ErsatzCloud& anderer, const std::string& p) {
         // The target differs in name as well as port: localhost instead of 127.0.0.1. The second
         // server exists to show that nobody went there.
         s.regel(p,
                 {{"status", 302},
                  {"kopf", {{"Location", "https://localhost:" + std::to_string(anderer.port()) + "/ziel"}}}});
         return anfrage(s.adresse() + p);
       },
       "", 302, "https://localhost:"},
      {"Umleitung auf http wird nicht verfolgt",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         s.regel(p, {{"status", 301},
                     {"kopf", {{"Location", "http://127.0.0.1:" + std::to_string(s.port()) + "/klar"}}}});
         return anfrage(s.adresse() + p);
       },
       "", 301, "http://127.0.0.1:"},
      {"Relative Umleitung kommt absolut zurueck",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         // The server sends just "/weiter"; the client has to complete it with the scheme, host
         // and port of the request.
         s.regel(p, {{"status", 307}, {"kopf", {{"Location", "/weiter"}}}});
         return anfrage(s.adresse() + p);
       },
       "", 307, "https://127.0.0.1:"},
      {"Uebergrosse Antwort in Stuecken",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         // A chunked answer announces no length, so the cap of 64 KiB can only be noticed while
         // the bytes of the 4 MiB arrive.
         s.regel(p, {{"groesse", 4 * 1024 * 1024}, {"stueckweise", true}});
         auto a = anfrage(s.adresse() + p);
         a.hoechstens = 64 * 1024;
         return a;
       },
       "zuGross", 0, ""},
      {"Uebergrosse Antwort mit Laengenangabe",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         // Here the announced 200 KiB already exceed the cap of 64 KiB.
         s.regel(p, {{"groesse", 200 * 1024}});
         auto a = anfrage(s.adresse() + p);
         a.hoechstens = 64 * 1024;
         return a;
       },
       "zuGross", 0, ""},
      {"Stummer Server mit kurzem Stillstandslimit",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         s.regel(p, {{"stumm", true}});
         auto a = anfrage(s.adresse() + p);
         // The silent server sends nothing, so the stall limit has to end the request long before
         // the 20 s deadline.
         a.stillstand = 300ms;
         return a;
       },
       "zeit", 0, ""},
      {"Tropfende Antwort ueberschreitet die Gesamtfrist",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         // 100 parts with pauses of 0.1 s take about 10 s. No pause comes near the stall limit of
         // 5 s, so it is the overall deadline of 700 ms that must end this.
         s.regel(p, {{"groesse", 100}, {"teile", 100}, {"pause", 0.1}});
         auto a = anfrage(s.adresse() + p);
         a.stillstand = 5s;
         a.bis = Web::Uhr::now() + 700ms;
         return a;
       },
       "zeit", 0, ""},
      {"http-Adresse ausserhalb von loopback",
       [](ErsatzCloud&, ErsatzCloud&, const std::string&) {
         // The top-level domain "invalid" is reserved and does not resolve. The reason "adresse"
         // therefore shows that the address rule refused it, not a failed lookup.
         return anfrage("http://cloud.example.invalid/api");
       },
       "adresse", 0, ""},
      {"Anderes Schema",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         // The port really has a listener, which leaves the scheme as the ground for refusal.
         return anfrage("ftp://127.0.0.1:" + std::to_string(s.port()) + p);
       },
       "adresse", 0, ""},
      {"Kopfzeile mit Zeilenumbruch",
       [](ErsatzCloud& s, ErsatzCloud&, const std::string& p) {
         auto a = anfrage(s.adresse() + p);
         // Sent as it stands, the line break would turn one header into two and add X-Fremd to the
         // request. The whole request is refused, with the same reason word as a bad address.
         a.kopfzeilen = {"X-Schluessel: a\r\nX-Fremd: b"};
         return a;
       },
       "adresse", 0, ""},
      {"Niemand hoert zu",
       [](ErsatzCloud&, ErsatzCloud&, const std::string&) {
         return anfrage("https://127.0.0.1:" + std::to_string(geschlossenerPort()) + "/");
       },
       "nichtErreichbar", 0, ""},
  };
  ErsatzCloud server, anderer;
  ASSERT_TRUE(server.laeuft() && anderer.laeuft());
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const auto& f = faelle[i];
    SCOPED_TRACE(f.name);
    // The row number makes the path unique, so rules and recorded requests of different rows do
    // not mix.
    const std::string pfad = "/fall" + std::to_string(i);
    const auto a = f.vorbereiten(server, anderer, pfad);
    const auto beginn = Web::Uhr::now();
    auto r = Web::senden(a);
    // Holds for every row and lies far below the default deadline of 20 s, so no row may pass by
    // merely running into that.
    EXPECT_LT(Web::Uhr::now() - beginn, 5s);
    if (*f.grund != '\0') {
      ASSERT_FALSE(r) << "Status " << r->status;
      EXPECT_EQ(r.grund(), f.grund);
    } else {
      ASSERT_TRUE(r) << r.grund();
      EXPECT_EQ(r->status, f.status);
      // rfind with position 0 tests for a prefix. The rest of the address contains a port chosen
      // at run time and is not compared.
      EXPECT_EQ(r->ort.rfind(f.ortAnfang, 0), 0u) << r->ort;
      int gleicherPfad = 0;
      // Counts the requests under this row's path; exactly one means no repeat. The prefix
      // "/fall1" would also match "/fall10", but that row runs later and has not sent anything
      // yet.
      for (const auto& e : server.anfragen())
        gleicherPfad += e["pfad"].get<std::string>().rfind(pfad, 0) == 0;
      EXPECT_EQ(gleicherPfad, 1);
    }
  }
  // Nothing ever reached a redirect's target, nor the redirect's http address.
  EXPECT_TRUE(anderer.anfragen().empty());
  for (const auto& e : server.anfragen())
    EXPECT_EQ(e["pfad"].get<std::string>().find("/klar"), std::string::npos);
}

// The test CA stays trusted here, yet this server's certificate must not pass, and the refusal
// must come before the request is sent.
TEST_F(WebTest, FremdesZertifikatWirdAbgelehnt) {
  ErsatzCloud fremd(ErsatzCloud::Art::fremdesZertifikat);
  ASSERT_TRUE(fremd.laeuft());
  auto r = Web::senden(anfrage(fremd.adresse() + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "zertifikat");
  EXPECT_TRUE(fremd.anfragen().empty());
}

// The certificate names localhost and the loopback addresses, nothing else.
TEST_F(WebTest, HostnameWirdGeprueft) {
  ErsatzCloud server;
  // 127.0.0.2 is loopback too but not in the certificate.
  auto r = Web::senden(anfrage("https://127.0.0.2:" + std::to_string(server.port()) + "/"));
  // The server listens on 127.0.0.1 only; either way no answer may be accepted.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.grund() == "zertifikat" || r.grund() == "nichtErreichbar") << r.grund();
  // The same server under a name in its certificate answers, so the failure above was due to the
  // address and not to the server.
  auto gut = Web::senden(anfrage("https://localhost:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(gut) << gut.grund();
}

TEST_F(WebTest, VerbindenHatEigeneFrist) {
  // The kernel completes TCP connections from the listen queue without an accept, so the client
  // gets as far as waiting for the TLS handshake. The connect limit must therefore cover the
  // handshake too.
  StummerPort stumm;
  ASSERT_GT(stumm.port, 0);
  auto a = anfrage("https://127.0.0.1:" + std::to_string(stumm.port) + "/");
  a.verbindenFrist = 300ms;
  const auto beginn = Web::Uhr::now();
  auto r = Web::senden(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "zeit");
  // Well under the 20 s of the whole request, so the 300 ms limit is what ended it.
  EXPECT_LT(Web::Uhr::now() - beginn, 3s);
}

TEST_F(WebTest, KlartextNurZuLoopback) {
  ErsatzCloud klar(ErsatzCloud::Art::klar);
  ASSERT_TRUE(klar.laeuft());
  auto r = Web::senden(anfrage(klar.adresse() + "/nichts"));
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(Web::zulaessig("http://localhost:8080/x"));
  EXPECT_TRUE(Web::zulaessig("HTTP://[::1]/"));
  EXPECT_TRUE(Web::zulaessig("http://127.1.2.3/"));
  EXPECT_TRUE(Web::zulaessig("https://cloud.example.org/"));
  EXPECT_FALSE(Web::zulaessig("http://cloud.example.org/"));
  // The whole host name has to match; starting with "localhost" is not enough.
  EXPECT_FALSE(Web::zulaessig("http://localhost.example.org/"));
  EXPECT_FALSE(Web::zulaessig("http://128.0.0.1/"));
  EXPECT_FALSE(Web::zulaessig("http://[::2]/"));
  EXPECT_FALSE(Web::zulaessig("file:///etc/passwd"));
  EXPECT_FALSE(Web::zulaessig("kein url"));
  EXPECT_FALSE(Web::zulaessig(""));
}

TEST_F(WebTest, GrosseAntwortInDenDeskriptor) {
  ErsatzCloud server;
  constexpr int groesse = 6 * 1024 * 1024;
  server.regel("/abbild", {{"groesse", groesse}, {"stueckweise", true}});
  const auto datei = TestCa::gemeinsam().ordner / "abbild";
  vok::Fd fd(::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.gueltig());
  auto a = anfrage(server.adresse() + "/abbild");
  // With a target descriptor the body goes there: koerper stays empty and laenge alone tells how
  // much arrived. The test's Fd remains the owner.
  a.ziel = fd.get();
  a.hoechstens = 64 * 1024 * 1024;
  // A long download has no overall deadline; it may run as long as bytes keep coming within the
  // stall limit.
  a.bis.reset();
  a.stillstand = 5s;
  auto r = Web::senden(a);
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->koerper.empty());
  EXPECT_EQ(r->laenge, static_cast<std::uint64_t>(groesse));
  // The descriptor is still open here, so the bytes must have been written out by the time senden
  // returns.
  EXPECT_EQ(std::filesystem::file_size(datei), static_cast<std::uintmax_t>(groesse));
}

// A chunked answer past the cap leaves at most the cap in the file.
TEST_F(WebTest, DeckelGiltAuchBeimStreamen) {
  ErsatzCloud server;
  server.regel("/abbild", {{"groesse", 3 * 1024 * 1024}, {"stueckweise", true}});
  const auto datei = TestCa::gemeinsam().ordner / "gedeckelt";
  vok::Fd fd(::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto a = anfrage(server.adresse() + "/abbild");
  a.ziel = fd.get();
  // 100000 is not a multiple of a typical buffer size such as 16384, so the cap is likely to fall
  // inside a received piece.
  a.hoechstens = 100 * 1000;
  auto r = Web::senden(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "zuGross");
  EXPECT_LE(std::filesystem::file_size(datei), 100u * 1000u);
}

TEST_F(WebTest, SchreibfehlerDesZiels) {
  ErsatzCloud server;
  server.regel("/abbild", {{"groesse", 10000}});
  // Writing to a descriptor opened read-only fails at once. That must be reported as a write
  // error, not as a network error.
  vok::Fd nurLesen(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto a = anfrage(server.adresse() + "/abbild");
  a.ziel = nurLesen.get();
  auto r = Web::senden(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "schreiben");
}

TEST_F(WebTest, AbbruchAusAnderemFaden) {
  ErsatzCloud server;
  server.regel("/still", {{"stumm", true}});
  std::stop_source quelle;
  auto a = anfrage(server.adresse() + "/still");
  // With a stall limit of 60 s and no deadline, only the stop request can end the transfer
  // quickly.
  a.stillstand = 60s;
  a.bis.reset();
  a.halt = quelle.get_token();
  // Declared after quelle and so destroyed first: the jthread joins before the source it refers to
  // goes away.
  std::jthread abbrecher([&quelle] {
    std::this_thread::sleep_for(300ms);
    quelle.request_stop();
  });
  const auto beginn = Web::Uhr::now();
  auto r = Web::senden(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.grund(), "abgebrochen");
  EXPECT_LT(Web::Uhr::now() - beginn, 2s);

  // Already cancelled: nothing is sent.
  auto b = anfrage(server.adresse() + "/x");
  // A stop request cannot be taken back, so this token is already stopped when senden starts.
  b.halt = quelle.get_token();
  auto r2 = Web::senden(b);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.grund(), "abgebrochen");
}

// While a request waits on a silent server, its socket to that server is
// marked close-on-exec, so no started program inherits the connection.
TEST_F(WebTest, SocketIstCloseOnExec) {
  ErsatzCloud server;
  server.regel("/still", {{"stumm", true}});
  std::stop_source quelle;
  // The thread uses server and quelle by reference and is declared after them, so it is joined
  // before they are destroyed.
  std::jthread anfragend([&] {
    auto a = anfrage(server.adresse() + "/still");
    a.halt = quelle.get_token();
    Web::senden(a);
  });
  int gefunden = 0, ohne = 0;
  // Polls up to 100 times at 50 ms, about 5 s, because the connection appears at some moment in
  // the other thread.
  for (int versuch = 0; versuch < 100 && gefunden == 0; ++versuch) {
    std::this_thread::sleep_for(50ms);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = 0;
      try {
        fd = std::stoi(e.path().filename().string());
      } catch (...) {
        continue;
      }
      sockaddr_in peer{};
      socklen_t l = sizeof peer;
      // getpeername fails for files, pipes and unconnected sockets, which filters them out.
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l) != 0 || peer.sin_family != AF_INET)
        continue;
      // Matching the peer's port picks the client's end. The accepted end of the same connection
      // has the client's port as its peer.
      if (ntohs(peer.sin_port) != server.port()) continue;
      ++gefunden;
      if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++ohne;
    }
  }
  // Stopping quelle frees the waiting request. The jthread's destructor stops only its own source,
  // so without this line the join would last until the request hit a time limit.
  quelle.request_stop();
  // Without a socket found, the check for a missing flag would pass without having tested
  // anything.
  EXPECT_GT(gefunden, 0);
  EXPECT_EQ(ohne, 0);
}
