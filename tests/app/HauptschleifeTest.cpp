/*
 * Runs the loop on the test's own thread: tasks are queued or timed first, then laufen() blocks
 * and serves them until beenden() takes effect. The plain locals are read after laufen() has
 * returned, so they need no lock.
 */
#include "plattform/EigeneHauptschleife.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vok;
using namespace std::chrono_literals;

TEST(EigeneHauptschleife, AufgabenInReihenfolgeAufDerSchleife) {
  EigeneHauptschleife s;
  std::vector<int> folge;
  bool aufSchleife = false;
  s.nach(30ms, [&] {
    folge.push_back(3);
    s.beenden();
  });
  // i is captured by value because the loop variable is gone when the tasks run.
  for (int i = 0; i < 3; ++i) s.posten([&, i] { folge.push_back(i); });
  s.posten([&] { aufSchleife = s.aufSchleife(); });
  s.laufen();
  EXPECT_EQ(folge, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(aufSchleife);
  EXPECT_FALSE(s.aufSchleife());
}

TEST(EigeneHauptschleife, ZeitgeberWiederholtBisAngehalten) {
  EigeneHauptschleife s;
  int zaehler = 0;
  int nummer = 0;
  // The task captures nummer by reference: the number is assigned only once wiederholen() returns,
  // and a copy would still hold 0.
  nummer = s.wiederholen(1ms, [&] {
    if (++zaehler == 3) s.anhalten(nummer);
  });
  s.nach(100ms, [&] { s.beenden(); });
  s.laufen();
  EXPECT_EQ(zaehler, 3);
}

TEST(EigeneHauptschleife, BeendenUndPostenAusAnderemFaden) {
  EigeneHauptschleife s;
  bool gelaufen = false;
  std::thread t([&] {
    s.posten([&] { gelaufen = true; });
    s.posten([&] { s.beenden(); });
  });
  s.laufen();
  t.join();
  EXPECT_TRUE(gelaufen);
}

TEST(EigeneHauptschleife, BeendenGiltFuerEinenLauf) {
  EigeneHauptschleife s;
  // Ended before it runs: that run returns at once.
  s.beenden();
  s.laufen();
  // The next run serves again until its own end.
  int n = 0;
  s.posten([&] { ++n; });
  s.nach(10ms, [&] { s.beenden(); });
  s.laufen();
  EXPECT_EQ(n, 1);
}
