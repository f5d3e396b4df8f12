/*
 * Starts a private dbus-daemon for tests and runs small services on it. PrivaterBus writes a
 * configuration, spawns the daemon and reads the address it prints; BusDienst connects to that
 * address, claims a name and passes incoming method calls to a handler on its own thread. Failures
 * do not throw: they leave the address empty or bereit_ false, so callers have to check these
 * first. The bus should outlive the services connected to it.
 */
#include "PrivaterBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace vok::test {

PrivaterBus::PrivaterBus() {
  char muster[] = "/tmp/vok-bus-XXXXXX";
  if (!::mkdtemp(muster)) return;
  ordner_ = muster;
  std::ofstream(ordner_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << (ordner_ / "bus").native()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
         "</policy></busconfig>\n";

  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[1], 1);
  const std::string konfig = "--config-file=" + (ordner_ / "bus.conf").native();
  // --nofork keeps pid_ the daemon's own process, which the destructor stops and waits for;
  // --print-address=1 sends the address to descriptor 1, the pipe.
  char* argumente[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(konfig.c_str()),
                       const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  const int r = ::posix_spawnp(&pid_, "dbus-daemon", &aktionen, nullptr, argumente, environ);
  posix_spawn_file_actions_destroy(&aktionen);
  ::close(rohr[1]);
  if (r != 0) {
    // After a failed spawn pid_ has no defined value; -1 keeps the destructor from signalling a
    // foreign process.
    pid_ = -1;
    ::close(rohr[0]);
    return;
  }
  // The daemon prints its address once it listens.
  std::string zeile;
  pollfd p{rohr[0], POLLIN, 0};
  char z;
  // Reads one byte at a time up to the newline. If the daemon dies, read returns 0 and ends the
  // loop, and the address stays empty.
  while (zeile.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1 && ::read(rohr[0], &z, 1) == 1) {
    zeile += z;
  }
  ::close(rohr[0]);
  if (const auto nl = zeile.find('\n'); nl != std::string::npos) adresse_ = zeile.substr(0, nl);
}

PrivaterBus::~PrivaterBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!ordner_.empty()) std::filesystem::remove_all(ordner_);
}

BusDienst::BusDienst(const std::string& adresse, const char* name, Behandlung behandeln)
    : behandeln_(std::move(behandeln)) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  bus_.reset(bus);
  sd_bus_slot* slot = nullptr;
  // The order matters: address and options have to be set before the start, and the filter is in
  // place before the name is requested below, so no call to that name can slip past it.
  if (sd_bus_set_address(bus, adresse.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_negotiate_fds(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
      sd_bus_add_filter(bus, &slot, weiterleiten, this) < 0) {
    return;
  }
  slot_.reset(slot);
  if (sd_bus_request_name(bus, name, 0) < 0) return;
  bereit_ = true;
  faden_ = std::thread([this] {
    while (!stopp_) {
      const int r = sd_bus_process(bus_.get(), nullptr);
      if (r < 0) return;
      // Waits at most 50 ms, so the thread soon notices stopp_ and the join in the destructor does
      // not hang on a quiet bus.
      if (r == 0) sd_bus_wait(bus_.get(), 50'000);
    }
  });
}

BusDienst::~BusDienst() {
  stopp_ = true;
  if (faden_.joinable()) faden_.join();
}

int BusDienst::weiterleiten(sd_bus_message* m, void* daten, sd_bus_error*) {
  uint8_t art = 0;
  // Returning 0 leaves replies and signals to sd-bus itself; the handler sees method calls alone.
  if (sd_bus_message_get_type(m, &art) < 0 || art != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  return static_cast<BusDienst*>(daten)->behandeln_(m);
}

}  // namespace vok::test
