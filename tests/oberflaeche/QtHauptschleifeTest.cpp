// Qt's loop as the service's main loop: the same rules as the loop without windows.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "oberflaeche/QtHauptschleife.h"

using namespace vok;
using namespace std::chrono_literals;

TEST(QtHauptschleife, AufgabenAusFaedenInReihenfolgeAufDemQtFaden) {
  QtHauptschleife s;
  std::vector<int> folge;
  std::vector<bool> aufSchleife;
  QThread* qt = QThread::currentThread();
  bool immerQt = true;
  // Set before the tasks are posted, yet due only after 50 ms, so 99 must come last: 100 posted
  // numbers plus this one make 101 entries.
  s.nach(50ms, [&] {
    folge.push_back(99);
    s.beenden();
  });
  std::thread t([&] {
    EXPECT_FALSE(s.aufSchleife());
    for (int i = 0; i < 100; ++i)
      s.posten([&, i] {
        folge.push_back(i);
        immerQt = immerQt && QThread::currentThread() == qt;
      });
  });
  // The thread is done before the loop starts, so all its tasks are queued by then and must still
  // run in order.
  t.join();
  s.posten([&] { aufSchleife.push_back(s.aufSchleife()); });
  s.laufen();
  ASSERT_EQ(folge.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(folge[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(folge.back(), 99);
  EXPECT_TRUE(immerQt);
  EXPECT_EQ(aufSchleife, std::vector<bool>{true});
}

TEST(QtHauptschleife, ZeitgeberWiederholtBisAngehalten) {
  QtHauptschleife s;
  int zaehler = 0;
  std::atomic<int> nummer{0};
  nummer = s.wiederholen(1ms, [&] {
    // The timer stops itself from inside its own callback, at the third run.
    if (++zaehler == 3) s.anhalten(nummer);
  });
  // Stopped from another thread before it ever fired.
  std::atomic<int> zweiter{0};
  int zweiterLief = 0;
  std::thread([&] {
    zweiter = s.wiederholen(1ms, [&] { ++zweiterLief; });
    s.anhalten(zweiter);
  }).join();
  // 150 ms leaves room for many more 1 ms ticks, so a timer that was not stopped would push the
  // counts past 3 and 0.
  s.nach(150ms, [&] { s.beenden(); });
  s.laufen();
  EXPECT_EQ(zaehler, 3);
  EXPECT_EQ(zweiterLief, 0);
}
