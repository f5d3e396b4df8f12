// Local pointer motion told from our own injections by the positions the
// compositor reports.

#include <gtest/gtest.h>

#include <thread>

#include "plattform/linux/wayland/Zeigerstand.h"

using namespace vok::wl;
using namespace std::chrono_literals;

namespace {

// One step of a case, fed to Zeigerstand as an injection or as a report. The expected count is the
// running total, not the change made by this step.
struct Schritt {
  bool eingespeist;  // else reported by the compositor
  int x, y;
  int ms;               // time of the step
  std::uint64_t lokal;  // local moves counted after the step
};

struct Fall {
  const char* name;
  std::vector<Schritt> schritte;
};

}  // namespace

// The cases fix the matching rule. With 50,60 injected, a report of 52,58 is still ours, while
// 53,60 is 3 pixels off and counts as local. An injection at 5 ms no longer covers a report at
// 1006 ms, 1001 ms later.
TEST(Zeigerstand, TrenntEigeneVonLokalenBewegungen) {
  const Fall faelle[] = {
      {"erste Meldung ist nur der Ort", {{false, 10, 10, 0, 0}}},
      {"fremder Ort zählt", {{false, 10, 10, 0, 0}, {false, 50, 60, 10, 1}}},
      {"eigene Bewegung zählt nicht", {{false, 10, 10, 0, 0}, {true, 50, 60, 5, 0}, {false, 50, 60, 20, 0}}},
      {"Rundung bis 2 Pixel ist eigene",
       {{false, 10, 10, 0, 0}, {true, 50, 60, 5, 0}, {false, 52, 58, 20, 0}, {false, 53, 60, 30, 1}}},
      {"gleicher Ort zweimal zählt einmal",
       {{false, 10, 10, 0, 0}, {false, 30, 30, 5, 1}, {false, 30, 30, 9, 1}}},
      {"alte Einspeisung deckt nichts mehr",
       {{false, 10, 10, 0, 0}, {true, 50, 60, 5, 0}, {false, 50, 60, 1006, 1}}},
      {"Zwischenstationen einer schnellen Folge",
       {{false, 0, 0, 0, 0},
        {true, 100, 100, 1, 0},
        {true, 200, 200, 2, 0},
        {true, 300, 300, 3, 0},
        {false, 200, 200, 20, 0},
        {false, 300, 300, 25, 0},
        {false, 310, 330, 40, 1}}},
  };
  for (const auto& f : faelle) {
    Zeigerstand s;
    // Times are offsets from one base and passed in, so ageing is tested exactly and without
    // sleeping.
    const auto t0 = Zeigerstand::Uhr::now();
    for (const auto& st : f.schritte) {
      const auto t = t0 + std::chrono::milliseconds(st.ms);
      if (st.eingespeist) {
        s.eingespeist(st.x, st.y, t);
      } else {
        s.gemeldet(st.x, st.y, t);
        EXPECT_EQ(s.ort(), std::make_pair(st.x, st.y)) << f.name;
      }
      EXPECT_EQ(s.lokal(), st.lokal) << f.name << " bei " << st.ms << " ms";
    }
  }
}

TEST(Zeigerstand, OhneMeldungKeinOrt) {
  Zeigerstand s;
  // An injection alone is no proof of where the pointer is; ort() stays empty until a report.
  s.eingespeist(5, 5);
  EXPECT_FALSE(s.ort());
}

TEST(Zeigerstand, WartenEndetBeiLokalerBewegungUndBeimWecken) {
  Zeigerstand s;
  // The first report counts nothing, so the wait for more than 0 moves really blocks until the
  // thread's report.
  s.gemeldet(1, 1);
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    s.gemeldet(40, 40);
  });
  const auto start = Zeigerstand::Uhr::now();
  EXPECT_EQ(s.warten(0, start + 10s), 1u);
  // Well below the 10 s deadline, so the move ended the wait.
  EXPECT_LT(Zeigerstand::Uhr::now() - start, 5s);
  t.join();

  std::thread w([&] {
    std::this_thread::sleep_for(50ms);
    s.wecken();
  });
  // Waking ends the wait without a new move, so the count stays 1.
  EXPECT_EQ(s.warten(1, Zeigerstand::Uhr::now() + 10s), 1u);
  w.join();
  // The deadline alone ends it too.
  EXPECT_EQ(s.warten(1, Zeigerstand::Uhr::now() + 20ms), 1u);
}
