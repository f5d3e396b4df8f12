// The keyring when no Secret Service answers. Each test changes the session
// bus address before GLib first connects, so ctest runs each in its own process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "PrivaterBus.h"
#include "plattform/linux/dienste/SecretSchluesselbund.h"

namespace vok {
namespace {

void erwarteUnerreichbar(Schluesselbund& sb) {
  EXPECT_EQ(sb.lesen("festesPasswort"), std::nullopt);
  EXPECT_FALSE(sb.schreiben("festesPasswort", "geheim-genug"));
  // The item may still be there, so a deletion cannot be reported as done.
  EXPECT_FALSE(sb.schreiben("festesPasswort", std::nullopt));
}

TEST(SchluesselbundOhneDienst, KeinSitzungsbus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vok-session-bus", 1);
  erwarteUnerreichbar(*secretSchluesselbund());
}

// Someone owns org.freedesktop.secrets but never answers: the deadline ends each call.
TEST(SchluesselbundOhneDienst, DienstSchweigt) {
  test::PrivaterBus bus;
  ASSERT_FALSE(bus.adresse().empty());
  test::BusDienst stumm(bus.adresse(), "org.freedesktop.secrets", [](sd_bus_message*) { return 1; });
  ASSERT_TRUE(stumm.bereit());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.adresse().c_str(), 1);
  // GLib ends the process when its session bus goes away; this bus goes with the test.
  GDBusConnection* verbindung = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(verbindung, nullptr);
  g_dbus_connection_set_exit_on_close(verbindung, FALSE);

  erwarteUnerreichbar(*secretSchluesselbund(std::chrono::milliseconds(300)));
  g_object_unref(verbindung);
}

}  // namespace
}  // namespace vok
