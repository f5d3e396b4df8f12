#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "PrivaterBus.h"
#include "basis/Fd.h"
#include "plattform/linux/dienste/LogindWachhalten.h"

namespace vok {
namespace {

using test::BusDienst;
using test::PrivaterBus;

// The member is checked before the path because a message that is no method call may have no path,
// and a string_view built from null is undefined.
bool istInhibit(sd_bus_message* m) {
  return sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit") &&
         std::string_view(sd_bus_message_get_path(m)) == "/org/freedesktop/login1";
}

// A private bus in place of the system bus, for the life of one test.
class WachhaltenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.adresse().empty()) << "dbus-daemon did not start";
    const char* alt = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because setenv may invalidate the pointer from getenv; nullopt keeps "was not set"
    // apart from "was set but empty".
    alt_ = alt ? std::optional<std::string>(alt) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.adresse().c_str(), 1);
  }
  void TearDown() override {
    if (alt_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", alt_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  PrivaterBus bus_;
  std::optional<std::string> alt_;
};

// logind's part: records the arguments and hands out the write end of a pipe,
// keeping the read end to see when the client lets go.
TEST_F(WachhaltenTest, HaeltUndGibtFrei) {
  // Guards argumente and leseEnde, which both the bus handler and the test body touch.
  std::mutex sperre;
  std::vector<std::string> argumente;
  Fd leseEnde;
  BusDienst logind(bus_.adresse(), "org.freedesktop.login1", [&](sd_bus_message* m) {
    if (!istInhibit(m)) return 0;
    const char *was, *wer, *warum, *modus;
    if (sd_bus_message_read(m, "ssss", &was, &wer, &warum, &modus) < 0) return 0;
    int rohr[2];
    if (::pipe2(rohr, O_CLOEXEC) != 0) return 0;
    // Closes our write end when the handler returns. sd-bus duplicates a descriptor appended as
    // "h", so the client's copy then decides when the pipe hangs up.
    Fd schreibEnde(rohr[1]);
    {
      std::lock_guard l(sperre);
      argumente = {was, wer, warum, modus};
      leseEnde = Fd(rohr[0]);
    }
    sd_bus_reply_method_return(m, "h", schreibEnde.get());
    return 1;
  });
  ASSERT_TRUE(logind.bereit());

  auto griff = logindWachhalten()->halten();
  ASSERT_NE(griff, nullptr);
  int lesen;
  {
    std::lock_guard l(sperre);
    EXPECT_EQ(argumente, (std::vector<std::string>{"idle:sleep", "VOK Remote macOS Client",
                                                   "VOK Remote macOS Client: Fernzugriff an", "block"}));
    // Just the number is copied out; leseEnde keeps ownership and stays open until the test ends.
    lesen = leseEnde.get();
  }
  ASSERT_GE(lesen, 0);
  // With a timeout of 0, poll returns 0 while a writer exists and nothing was written; a closed
  // write end would give 1 through POLLHUP, which is reported without being requested.
  pollfd p{lesen, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the inhibitor must stay open while held";

  griff.reset();
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "releasing must close the descriptor";
  char z;
  // Zero bytes means end of file, so poll woke for the close and not for data.
  EXPECT_EQ(::read(lesen, &z, 1), 0);
}

TEST_F(WachhaltenTest, OhneAntwortKeinGriff) {
  const struct {
    const char* was;
    std::function<int(sd_bus_message*)> logind;  // empty: nobody owns login1
  } faelle[] = {
      {"niemand besitzt login1", {}},
      {"Fehlerantwort",
       [](sd_bus_message* m) {
         if (!istInhibit(m)) return 0;
         sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.AccessDenied", "nein");
         return 1;
       }},
      {"falscher Typ",
       [](sd_bus_message* m) {
         if (!istInhibit(m)) return 0;
         sd_bus_reply_method_return(m, "s", "kein Griff");
         return 1;
       }},
      // Bounded by the short deadline below; a fault hangs until ctest's timeout.
      {"keine Antwort", [](sd_bus_message* m) { return istInhibit(m) ? 1 : 0; }},
  };
  for (const auto& f : faelle) {
    // Declared inside the loop so that one case's service is gone before the next case starts.
    std::optional<BusDienst> logind;
    if (f.logind) {
      logind.emplace(bus_.adresse(), "org.freedesktop.login1", f.logind);
      ASSERT_TRUE(logind->bereit()) << f.was;
    }
    EXPECT_EQ(logindWachhalten(std::chrono::milliseconds(300))->halten(), nullptr) << f.was;
  }
}

TEST(Wachhalten, OhneSystembusKeinGriff) {
  const char* alt = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> gemerkt = alt ? std::optional<std::string>(alt) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vok-system-bus", 1);
  EXPECT_EQ(logindWachhalten()->halten(), nullptr);
  if (gemerkt)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", gemerkt->c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace vok
