// An incoming file's writer against a "disk" that is a pipe, so the test
// decides how fast it takes data: slow, not at all, or not until cancelled.

#include "sitzung/Empfangsdatei.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TempOrdner.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::uint8_t> muster(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>((i * 131 + i / 4099) & 0xFF);
  return d;
}

struct Aufzeichnung {
  std::mutex sperre;
  std::vector<std::string> zustaende;
  int abbrueche = 0;
  int vorbei = 0;
};

class EmpfangsdateiTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    lesen = Fd(p[0]);
    schreiben = Fd(p[1]);
    rohr = static_cast<std::size_t>(::fcntl(schreiben.get(), F_GETPIPE_SZ));
    std::ofstream(tmp.pfad() / "ziel.bin");
    std::ofstream(tmp.pfad() / ".teil");
  }
  std::unique_ptr<Empfangsdatei> bauen(std::int64_t groesse, Empfangsdatei::Grenzen g, Fd datei = Fd()) {
    Empfangsdatei::Rueckrufe r;
    r.melden = [this](std::int64_t, std::optional<std::string> z) {
      std::lock_guard l(auf.sperre);
      if (z) auf.zustaende.push_back(*z);
    };
    r.abbruchSenden = [this] {
      std::lock_guard l(auf.sperre);
      ++auf.abbrueche;
    };
    r.vorbei = [this](Empfangsdatei*) {
      std::lock_guard l(auf.sperre);
      ++auf.vorbei;
    };
    auto e = std::make_unique<Empfangsdatei>(
        Fd(::open(tmp.pfad().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), tmp.pfad().string(), "ziel.bin",
        datei.gueltig() ? std::move(datei) : std::move(schreiben), ".teil", groesse, std::move(r), echteUhr(),
        g);
    EXPECT_TRUE(e->starten());
    return e;
  }
  bool aufgeraeumt() { return !fs::exists(tmp.pfad() / "ziel.bin") && !fs::exists(tmp.pfad() / ".teil"); }

  TempOrdner tmp;
  Fd lesen, schreiben;
  std::size_t rohr = 0;
  Aufzeichnung auf;
};

// A disk slower than the network: every chunk waits for room, none is lost
// or overtakes another.
TEST_F(EmpfangsdateiTest, LangsamerDatentraegerBekommtAllesInReihenfolge) {
  const auto daten = muster(4 << 20);
  auto e = bauen(static_cast<std::int64_t>(daten.size()), {64 << 10, 60s});
  std::vector<std::uint8_t> angekommen;
  std::thread leser([&] {
    std::vector<std::uint8_t> p(4096);
    ssize_t n;
    while (angekommen.size() < daten.size() && (n = ::read(lesen.get(), p.data(), p.size())) > 0) {
      angekommen.insert(angekommen.end(), p.begin(), p.begin() + n);
      if (angekommen.size() % (256 << 10) < 4096) std::this_thread::sleep_for(2ms);
    }
  });
  // Chunk sizes that do not divide the buffer.
  for (std::size_t i = 0; i < daten.size();) {
    const std::size_t n = std::min<std::size_t>(daten.size() - i, 48'000 + (i % 3) * 7'000);
    ASSERT_TRUE(e->schreiben(daten.data() + i, n)) << i;
    i += n;
  }
  leser.join();
  e->beenden("abgebrochen", "", false);
  e.reset();
  EXPECT_TRUE(angekommen == daten);
}

// A disk that takes nothing: the receive thread gives up after `geduld`
// with the buffer's worth held, the transfer fails cleanly.
TEST_F(EmpfangsdateiTest, StehenderDatentraegerHaeltDenEmpfangNichtFest) {
  const std::size_t puffer = 64 << 10, stueck = 16 << 10;
  const auto daten = muster(stueck);
  auto e = bauen(1 << 30, {puffer, 200ms});
  std::size_t angenommen = 0;
  while (e->schreiben(daten.data(), daten.size())) {
    angenommen += stueck;
    ASSERT_LE(angenommen, rohr + puffer + stueck);
  }
  EXPECT_GE(angenommen, puffer);
  {
    std::lock_guard l(auf.sperre);
    EXPECT_EQ(auf.zustaende, std::vector<std::string>{"fehler"});
    EXPECT_EQ(auf.abbrueche, 1);
    EXPECT_EQ(auf.vorbei, 1);
  }
  EXPECT_TRUE(aufgeraeumt());
  EXPECT_FALSE(e->schreiben(daten.data(), daten.size()));
  lesen = Fd();  // the stuck write fails, the writer returns
  e.reset();
  std::lock_guard l(auf.sperre);
  EXPECT_EQ(auf.zustaende.size(), 1u);
}

// A cancel while the receive thread waits for room wakes it at once.
TEST_F(EmpfangsdateiTest, AbbruchWecktDenWartendenEmpfang) {
  const auto daten = muster(16 << 10);
  auto e = bauen(1 << 30, {64 << 10, 600s});
  std::atomic<std::size_t> angenommen{0};
  std::atomic<bool> zurueck{false};
  std::thread empfang([&] {
    while (e->schreiben(daten.data(), daten.size())) angenommen += daten.size();
    zurueck = true;
  });
  // The queue is full and the pipe nearly so: the next chunk waits.
  while (angenommen < (64 << 10)) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  e->beenden("abgebrochen", "", false);
  empfang.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_TRUE(zurueck);
  EXPECT_TRUE(aufgeraeumt());
  lesen = Fd();
  e.reset();
  std::lock_guard l(auf.sperre);
  EXPECT_EQ(auf.zustaende, std::vector<std::string>{"abgebrochen"});
  EXPECT_EQ(auf.abbrueche, 0);
}

}  // namespace
}  // namespace vok

namespace vok {
namespace {

// The session ends right behind a file's last bytes: a file whose end has
// arrived is written out and kept, one still missing bytes goes.
TEST_F(EmpfangsdateiTest, SitzungsendeBehaeltNurGanzAngekommeneDateien) {
  const auto daten = muster(12 << 20);
  for (const bool endeDa : {true, false}) {
    SCOPED_TRACE(endeDa);
    std::ofstream(tmp.pfad() / "ziel.bin");
    std::ofstream(tmp.pfad() / ".teil");
    {
      std::lock_guard l(auf.sperre);
      auf.zustaende.clear();
    }
    Fd datei(::open((tmp.pfad() / ".teil").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(datei.gueltig());
    auto e =
        bauen(static_cast<std::int64_t>(daten.size()) + (endeDa ? 0 : 1), {16 << 20, 60s}, std::move(datei));
    for (std::size_t i = 0; i < daten.size(); i += 64 << 10)
      ASSERT_TRUE(e->schreiben(daten.data() + i, std::min<std::size_t>(64 << 10, daten.size() - i)));
    if (endeDa) e->abschliessen();
    e->sitzungEnde();
    e.reset();
    std::lock_guard l(auf.sperre);
    if (endeDa) {
      EXPECT_EQ(auf.zustaende, std::vector<std::string>{"fertig"});
      ASSERT_TRUE(fs::exists(tmp.pfad() / "ziel.bin"));
      EXPECT_EQ(fs::file_size(tmp.pfad() / "ziel.bin"), daten.size());
      EXPECT_FALSE(fs::exists(tmp.pfad() / ".teil"));
    } else {
      EXPECT_EQ(auf.zustaende, std::vector<std::string>{"abgebrochen"});
      EXPECT_TRUE(aufgeraeumt());
    }
  }
}

}  // namespace
}  // namespace vok
