// The data-control clipboard against a real compositor: sway, headless, with
// wl-copy and wl-paste and a data-control client of the test playing the
// desktop's other programs. Without data control: a Wayland display of the
// test that offers a seat and nothing else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../dienste/PrivaterBus.h"
#include "Fremdklient.h"
#include "Sway.h"
#include "plattform/linux/wayland/Datenkontrolle.h"
#include "plattform/linux/wayland/Wayland.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
using test::Fremdklient;
using test::Sway;
using Uhr = std::chrono::steady_clock;

constexpr const char* utf8Typ = "text/plain;charset=utf-8";

// Waits up to five seconds for `bedingung`.
template <class F>
bool bald(F bedingung) {
  const auto bis = Uhr::now() + 5s;
  while (!bedingung()) {
    if (Uhr::now() >= bis) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Threads of this process named `name` (the clipboard's loop is "vok.ablage").
int faeden(const std::string& name) {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string zeile;
    std::getline(comm, zeile);
    n += zeile == name ? 1 : 0;
  }
  return n;
}

class DatenkontrolleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reader of ours that closes early must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    if (!sway_.fehler().empty()) GTEST_SKIP() << sway_.fehler();
    ablage_ = datenkontrollAblage(sway_.anzeige().c_str());
    ASSERT_TRUE(ablage_->verfuegbar());
  }

  // Waits until the counter passed `z`; the new count.
  std::int64_t nachAenderung(std::int64_t z) {
    EXPECT_TRUE(bald([&] { return ablage_->zahl() > z; })) << "keine Änderung gezählt";
    return ablage_->zahl();
  }

  Sway sway_;
  std::unique_ptr<Zwischenablage> ablage_;
};

// What wl-copy puts there arrives as UTF-8 text; wl-copy offers every text
// type, so the types themselves are covered by the owner of the test below.
TEST_F(DatenkontrolleTest, TextDesDesktopsKommtAn) {
  struct Fall {
    const char* name;
    std::string bytes;
    std::vector<std::string> optionen;
    std::string erwartet;
  };
  const Fall faelle[] = {
      {"Umlaute", "Grüße aus Köln – ½ 🙂", {}, "Grüße aus Köln – ½ 🙂"},
      {"mehrere Zeilen", "eins\nzwei\r\ndrei\n", {"--type", "text/plain"}, "eins\nzwei\r\ndrei\n"},
      {"ungültiges UTF-8 wird bereinigt",
       "a\xFF"
       "b\xC3",
       {"--type", "text/plain"},
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto z = ablage_->zahl();
    ASSERT_TRUE(sway_.kopieren(f.bytes, f.optionen));
    nachAenderung(z);
    EXPECT_EQ(ablage_->lesen(1 << 20, 2s), f.erwartet);
  }
}

// Types and the ways an owner can serve them: the best text type is asked
// for, STRING is Latin-1, and an owner that does not finish costs the
// reader its `frist` or its bound, never more.
TEST_F(DatenkontrolleTest, AndereEignerBegrenzt) {
  Fremdklient fremd(sway_.anzeige());
  ASSERT_TRUE(fremd.ok());
  const std::string mb(1 << 20, 'x');
  struct Fall {
    const char* name;
    Fremdklient::Art art;
    std::string daten;
    std::vector<std::string> typen;
    std::size_t hoechstens;
    std::chrono::milliseconds frist;
    std::optional<std::string> erwartet;
  };
  const Fall faelle[] = {
      {"nur STRING",
       Fremdklient::Art::daten,
       "Gr\xFC\xDF"
       "e",
       {"STRING"},
       100,
       2s,
       "Grüße"},
      {"nur TEXT", Fremdklient::Art::daten, "Grüße", {"TEXT"}, 100, 2s, "Grüße"},
      {"UTF8_STRING vor STRING", Fremdklient::Art::daten, "ä", {"STRING", "UTF8_STRING"}, 100, 2s, "ä"},
      {"kein Text", Fremdklient::Art::daten, "\x89PNG", {"image/png", "text/html"}, 100, 2s, std::nullopt},
      {"Latin-1 über der Grenze erst nach dem Umwandeln",
       Fremdklient::Art::daten,
       "\xE4\xE4\xE4",
       {"STRING"},
       4,
       2s,
       std::nullopt},
      {"zu groß", Fremdklient::Art::daten, mb + "y", {utf8Typ}, 1 << 20, 5s, std::nullopt},
      {"genau die Grenze", Fremdklient::Art::daten, mb, {utf8Typ}, 1 << 20, 5s, mb},
      {"schreibt nie", Fremdklient::Art::stumm, "", {utf8Typ}, 100, 300ms, std::nullopt},
      // A pipe closed unwritten is no text (an empty one would wipe the helper's).
      {"schließt ohne zu schreiben", Fremdklient::Art::daten, "", {utf8Typ}, 100, 2s, std::nullopt},
      {"schließt nie", Fremdklient::Art::endlos, "abc", {utf8Typ}, 100, 300ms, std::nullopt},
      // The bound ends the read long before the frist.
      {"ohne Ende", Fremdklient::Art::flut, std::string(4096, 'f'), {utf8Typ}, 1 << 20, 60s, std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto z = ablage_->zahl();
    ASSERT_TRUE(fremd.besitzen(f.art, f.daten, f.typen));
    nachAenderung(z);
    const auto start = Uhr::now();
    const auto text = ablage_->lesen(f.hoechstens, f.frist);
    // Sizes first: a megabyte of difference is no message to read.
    EXPECT_EQ(text.has_value(), f.erwartet.has_value());
    if (text && f.erwartet) {
      EXPECT_EQ(text->size(), f.erwartet->size());
      EXPECT_TRUE(*text == *f.erwartet);
    }
    EXPECT_LT(Uhr::now() - start, std::min<std::chrono::milliseconds>(f.frist + 2s, 30s));
  }
  // None of them broke the connection.
  const auto z = ablage_->zahl();
  ASSERT_TRUE(sway_.kopieren("danach"));
  nachAenderung(z);
  EXPECT_EQ(ablage_->lesen(100, 2s), "danach");
}

TEST_F(DatenkontrolleTest, UnserTextBeimDesktop) {
  struct Fall {
    std::string text;
    const char* typ;
    std::optional<std::string> erwartet;  // none: refused (nothing arrives)
  };
  const Fall faelle[] = {
      {"Grüße 🙂 aus Köln", utf8Typ, "Grüße 🙂 aus Köln"},
      {"Grüße 🙂 aus Köln", "UTF8_STRING", "Grüße 🙂 aus Köln"},
      {"Grüße 🙂 aus Köln", "text/plain", "Grüße 🙂 aus Köln"},
      {"Grüße 🙂 aus Köln", "TEXT", "Grüße 🙂 aus Köln"},
      {"Grüße", "STRING",
       "Gr\xFC\xDF"
       "e"},
      // Not Latin-1: refused rather than altered.
      {"Grüße 🙂", "STRING", std::nullopt},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.typ);
    ablage_->setzen(f.text);
    const auto aus = sway_.einfuegen({"--no-newline", "--type", f.typ});
    if (f.erwartet) {
      EXPECT_EQ(aus, f.erwartet);
    } else {
      EXPECT_TRUE(!aus || aus->empty()) << *aus;
    }
  }
}

// setzen() returns the count that includes our change: it is not seen
// again as a new copy, and a copy elsewhere afterwards is.
TEST_F(DatenkontrolleTest, EigeneAenderungOhneEcho) {
  std::atomic<int> meldungen{0};
  auto abo = ablage_->beobachten([&] { ++meldungen; });
  const auto z0 = ablage_->zahl();
  const auto z1 = ablage_->setzen("eins");
  EXPECT_EQ(z1, z0 + 1);
  // wl-paste's round trip through the compositor: any late report of our
  // own change would have come by now.
  EXPECT_EQ(sway_.einfuegen({"--no-newline"}), "eins");
  EXPECT_EQ(ablage_->zahl(), z1);
  EXPECT_EQ(ablage_->lesen(100, 1s), "eins");
  EXPECT_GE(meldungen.load(), 1);

  const int vorher = meldungen;
  ASSERT_TRUE(sway_.kopieren("zwei"));
  const auto z2 = nachAenderung(z1);
  EXPECT_TRUE(bald([&] { return meldungen > vorher; }));
  // Our text is not served as the clipboard's once another took it.
  EXPECT_EQ(ablage_->lesen(100, 1s), "zwei");

  const auto z3 = ablage_->setzen("drei");
  EXPECT_EQ(z3, z2 + 1);
  EXPECT_EQ(sway_.einfuegen({"--no-newline"}), "drei");
  EXPECT_EQ(ablage_->zahl(), z3);

  // An empty text is a text too.
  ablage_->setzen("");
  EXPECT_EQ(ablage_->lesen(100, 1s), "");
}

// A reader that never reads holds one pipe for a bounded time, never the
// loop: others are served meanwhile and changes still counted.
TEST_F(DatenkontrolleTest, LeserDerNichtLiest) {
  Fremdklient fremd(sway_.anzeige());
  ASSERT_TRUE(fremd.ok());
  const std::string gross(4 << 20, 'g');  // far more than a pipe holds
  ablage_->setzen(gross);
  Fd haengt = fremd.anfordern(utf8Typ);
  ASSERT_TRUE(haengt.gueltig());
  const auto start = Uhr::now();

  const auto aus = sway_.einfuegen({"--no-newline"});
  ASSERT_TRUE(aus);
  EXPECT_EQ(aus->size(), gross.size());
  const auto z = ablage_->zahl();
  ASSERT_TRUE(sway_.kopieren("weiter"));
  nachAenderung(z);
  EXPECT_EQ(ablage_->lesen(100, 1s), "weiter");

  // The stalled pipe is closed after its time: reading it then ends, short.
  std::this_thread::sleep_until(start + datenkontrolle::lieferFrist + 500ms);
  std::size_t gelesen = 0;
  char puffer[65536];
  for (;;) {
    const auto n = ::read(haengt.get(), puffer, sizeof puffer);
    if (n <= 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  EXPECT_LT(gelesen, gross.size());
}

// A reader handing over a file instead of a pipe gets nothing (a write to a
// file on a stalled disk would hold the loop); pipes are still served.
TEST_F(DatenkontrolleTest, LeserMitDateiStattRohrBekommtNichts) {
  Fremdklient fremd(sway_.anzeige());
  ASSERT_TRUE(fremd.ok());
  ablage_->setzen("geheim genug");
  char muster[] = "/tmp/vok-dk-datei-XXXXXX";
  const Fd datei(::mkstemp(muster));
  ASSERT_TRUE(datei.gueltig());
  ::unlink(muster);
  ASSERT_TRUE(fremd.anfordernNach(utf8Typ, datei.get()));
  const auto aus = sway_.einfuegen({"--no-newline"});
  ASSERT_TRUE(aus);
  EXPECT_EQ(*aus, "geheim genug");
  struct stat st {};
  ASSERT_EQ(::fstat(datei.get(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// The compositor goes away: the loop ends, the loss is reported and
// counted, and every call returns at once with nothing.
TEST_F(DatenkontrolleTest, KompositorGehtWeg) {
  std::atomic<int> meldungen{0};
  auto abo = ablage_->beobachten([&] { ++meldungen; });
  ablage_->setzen("vorher");
  const auto z = ablage_->zahl();
  const int vorher = meldungen;
  EXPECT_EQ(faeden("vok.ablage"), 1);

  sway_.toeten();
  EXPECT_TRUE(bald([&] { return meldungen > vorher; }));
  EXPECT_TRUE(bald([&] { return faeden("vok.ablage") == 0; }));
  EXPECT_FALSE(ablage_->verfuegbar());
  const auto start = Uhr::now();
  EXPECT_EQ(ablage_->lesen(100, 5s), std::nullopt);
  EXPECT_EQ(ablage_->setzen("danach"), z + 1);
  EXPECT_EQ(ablage_->zahl(), z + 1);
  EXPECT_LT(Uhr::now() - start, 2s);
}

// A compositor that comes later (or back) is taken at the next use two
// seconds after the last try; the counter goes on from where it stood.
TEST_F(DatenkontrolleTest, KompositorSpaeterDa) {
  const auto verweis = sway_.laufzeit().parent_path() / "spaeter";
  auto ablage = datenkontrollAblage(verweis.c_str());
  EXPECT_FALSE(ablage->verfuegbar());
  const auto z = ablage->zahl();
  std::filesystem::create_symlink(sway_.anzeige(), verweis);
  EXPECT_FALSE(ablage->verfuegbar());  // tried just now
  std::this_thread::sleep_for(datenkontrolle::neuVersuch + 100ms);
  ASSERT_TRUE(ablage->verfuegbar());
  EXPECT_EQ(ablage->zahl(), z);
  ASSERT_TRUE(sway_.kopieren("wieder da"));
  EXPECT_TRUE(bald([&] { return ablage->zahl() > z; }));
  EXPECT_EQ(ablage->lesen(100, 2s), "wieder da");
}

// A Wayland display of the test with a seat and no data control.
class OhneKontrolle {
 public:
  explicit OhneKontrolle(const std::string& pfad) : pfad_(pfad) {
    anzeige_ = wl_display_create();
    wl_global_create(anzeige_, &wl_seat_interface, 1, nullptr,
                     [](wl_client* k, void*, std::uint32_t version, std::uint32_t id) {
                       wl_resource_create(k, &wl_seat_interface, static_cast<int>(version), id);
                     });
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    pfad.copy(a.sun_path, sizeof a.sun_path - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0 ||
        wl_display_add_socket_fd(anzeige_, s) != 0) {
      ::close(s);
      return;
    }
    faden_ = std::thread([this] {
      while (!ende_) {
        wl_event_loop_dispatch(wl_display_get_event_loop(anzeige_), 20);
        wl_display_flush_clients(anzeige_);
      }
    });
  }
  ~OhneKontrolle() {
    ende_ = true;
    if (faden_.joinable()) faden_.join();
    wl_display_destroy(anzeige_);
    ::unlink(pfad_.c_str());
  }

 private:
  std::string pfad_;
  wl_display* anzeige_;
  std::atomic<bool> ende_{false};
  std::thread faden_;
};

TEST(DatenkontrolleOhne, NichtVerfuegbar) {
  const auto pfad = "/tmp/vok-ohne-" + std::to_string(::getpid());
  OhneKontrolle anzeige(pfad);
  struct Fall {
    const char* name;
    std::string anzeige;
  };
  const Fall faelle[] = {
      {"Anzeige ohne das Protokoll", pfad},
      {"keine Anzeige", pfad + "-fehlt"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto ablage = datenkontrollAblage(f.anzeige.c_str());
    EXPECT_FALSE(ablage->verfuegbar());
    EXPECT_EQ(ablage->zahl(), 0);
    EXPECT_EQ(ablage->lesen(100, 1s), std::nullopt);
    EXPECT_EQ(ablage->setzen("x"), 0);
    EXPECT_EQ(faeden("vok.ablage"), 0);
  }
}

// A display that takes the connection but never answers: each try to
// connect costs up to a second, which lesen() and setzen() must not spend
// (their limits hold); zahl() and verfuegbar() make the tries.
TEST(DatenkontrolleOhne, StummeAnzeigeHaeltLesenUndSetzenNichtAuf) {
  const auto pfad = "/tmp/vok-stumm-" + std::to_string(::getpid());
  const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  pfad.copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s.get(), 8), 0);  // never accepted
  auto ablage = datenkontrollAblage(pfad.c_str());
  std::this_thread::sleep_for(datenkontrolle::neuVersuch + 200ms);  // a new try is due
  auto t0 = Uhr::now();
  EXPECT_EQ(ablage->lesen(100, 50ms), std::nullopt);
  EXPECT_LT(Uhr::now() - t0, 500ms);
  t0 = Uhr::now();
  EXPECT_EQ(ablage->setzen("x"), 0);
  EXPECT_LT(Uhr::now() - t0, 500ms);
  EXPECT_FALSE(ablage->verfuegbar());
  ::unlink(pfad.c_str());
}

// The Wayland desktop where the remote-desktop session offers no clipboard
// (here: no portal on the bus at all) takes the compositor's data control.
TEST_F(DatenkontrolleTest, DesktopNimmtDatenkontrolle) {
  test::PrivaterBus bus;
  ASSERT_FALSE(bus.adresse().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.adresse().c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", sway_.anzeige().c_str(), 1);
  ablage_.reset();

  auto desktop = waylandDesktop(nullptr, WaylandDesktop::Weg::portal);
  ASSERT_TRUE(desktop);
  auto& ablage = desktop->zwischenablage();
  const auto z0 = ablage.zahl();
  std::atomic<int> meldungen{0};
  auto abo = ablage.beobachten([&] { ++meldungen; });
  EXPECT_TRUE(ablage.verfuegbar());
  // Choosing the data control is no change of the clipboard.
  EXPECT_EQ(ablage.zahl(), z0);

  ASSERT_TRUE(sway_.kopieren("Grüße vom Desktop"));
  EXPECT_TRUE(bald([&] { return ablage.zahl() > z0 && meldungen > 0; }));
  EXPECT_EQ(ablage.lesen(100, 2s), "Grüße vom Desktop");
  const auto z = ablage.zahl();
  EXPECT_EQ(ablage.setzen("Grüße vom Helfer"), z + 1);
  EXPECT_EQ(sway_.einfuegen({"--no-newline"}), "Grüße vom Helfer");

  // Without WAYLAND_DISPLAY there is nothing to fall back on.
  ::unsetenv("WAYLAND_DISPLAY");
  auto ohne = waylandDesktop(nullptr, WaylandDesktop::Weg::portal);
  ASSERT_TRUE(ohne);
  EXPECT_FALSE(ohne->zwischenablage().verfuegbar());
}

}  // namespace
}  // namespace vok
