/*
 * Starts a PulseAudio process in a temporary folder, points this process's client variables at its
 * socket, and records from it. The constructor prepares the folder and environment once; starten()
 * writes the script, forks and polls the socket until a connection succeeds, and neuStarten()
 * repeats just that part under the same address. Mitschnitt fills its samples and read times on
 * its own thread without a lock, so its accessors join that thread before they hand anything out.
 */
#include "Tonserver.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vok::test {

namespace {

// execve does not search PATH, so the lookup happens here, before the fork. For "/usr/bin:/bin"
// the entries are cut at 0 to 8 and 9 to 13; then a is 14, past the length 13, and the loop ends.
// Without a hit the bare name is returned.
std::string programmPfad(const char* name) {
  const char* pfad = std::getenv("PATH");
  std::string liste = pfad != nullptr ? pfad : "/usr/bin:/bin";
  std::size_t a = 0;
  while (a <= liste.size()) {
    const std::size_t e = std::min(liste.find(':', a), liste.size());
    const std::string kandidat = liste.substr(a, e - a) + "/" + name;
    if (::access(kandidat.c_str(), X_OK) == 0) return kandidat;
    a = e + 1;
  }
  return name;
}

bool verbindbar(const std::filesystem::path& sockel) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un an{};
  an.sun_family = AF_UNIX;
  std::strncpy(an.sun_path, sockel.c_str(), sizeof an.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&an), sizeof an) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Tonserver::Tonserver(Einrichtung e) : einrichtung_(std::move(e)) {
  std::string muster = (std::filesystem::temp_directory_path() / "vok-ton-XXXXXX").string();
  // On failure ordner_ stays empty, which makes starten() return false and the destructor skip the
  // removal.
  if (::mkdtemp(muster.data()) == nullptr) return;
  ordner_ = muster;
  std::filesystem::create_directories(ordner_ / "laufzeit");
  ::chmod((ordner_ / "laufzeit").c_str(), 0700);
  adresse_ = "unix:" + (ordner_ / "native").string();
  // Without this the client library could start a server of its own when ours is down.
  std::ofstream(ordner_ / "client.conf") << "autospawn = no\n";
  ::setenv("PULSE_SERVER", adresse_.c_str(), 1);
  ::setenv("PULSE_COOKIE", (ordner_ / "cookie").c_str(), 1);
  ::setenv("PULSE_CLIENTCONFIG", (ordner_ / "client.conf").c_str(), 1);
  bereit_ = starten();
}

Tonserver::~Tonserver() {
  beenden();
  if (!ordner_.empty()) {
    std::error_code f;
    std::filesystem::remove_all(ordner_, f);
  }
}

bool Tonserver::neuStarten() {
  beenden();
  bereit_ = starten();
  return bereit_;
}

bool Tonserver::starten() {
  if (ordner_.empty()) return false;
  const auto sockel = ordner_ / "native";
  // A killed server leaves its socket file behind; it is cleared so the next one can take the same
  // path.
  std::filesystem::remove(sockel);
  {
    // The inner scope closes the stream, so the script is completely written before the server
    // reads it.
    std::ofstream skript(ordner_ / "start.pa");
    skript << "load-module module-null-sink sink_name=ausgang\n"
           << "load-module module-sine-source source_name=mikro frequency=" << einrichtung_.sinus << "\n";
    for (const auto& z : einrichtung_.zusatz) skript << z << "\n";
    skript << "set-default-sink ausgang\n"
           << "set-default-source " << einrichtung_.standardQuelle
           << "\n"
           // Last, so a client that gets in finds everything above in place.
           << "load-module module-native-protocol-unix socket=" << sockel.string() << " auth-anonymous=1\n";
  }
  const std::string programm = programmPfad("pulseaudio");
  const std::string skriptPfad = (ordner_ / "start.pa").string();
  const std::string protokoll = (ordner_ / "server.log").string();
  std::vector<std::string> argumente{programm,
                                     "--daemonize=no",
                                     "-n",
                                     "--exit-idle-time=-1",
                                     "--system=false",
                                     "--use-pid-file=no",
                                     "--realtime=no",
                                     "--high-priority=no",
                                     "--log-target=stderr",
                                     "-F",
                                     skriptPfad};
  const char* pfad = std::getenv("PATH");
  // This is the server's whole environment: the PULSE_ variables set for clients and the user's
  // own folders do not reach it.
  std::vector<std::string> umgebung{
      "HOME=" + ordner_.string(),
      "XDG_RUNTIME_DIR=" + (ordner_ / "laufzeit").string(),
      "XDG_CONFIG_HOME=" + (ordner_ / "konfig").string(),
      "PULSE_RUNTIME_PATH=" + (ordner_ / "laufzeit").string(),
      "PULSE_STATE_PATH=" + (ordner_ / "zustand").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (ordner_ / "kein-bus").string(),
      std::string("PATH=") + (pfad != nullptr ? pfad : "/usr/bin:/bin"),
  };
  // These arrays point into the strings above, which must not change or go away before the exec.
  // They are built before the fork because allocating in the child could block on a lock held by
  // another thread.
  std::vector<char*> argv, envp;
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& u : umgebung) envp.push_back(u.data());
  envp.push_back(nullptr);

  // Taken before the fork for the child's check. The death signal is tied to the thread that
  // forks, so that thread has to outlive the server.
  const pid_t eltern = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; a changed parent id
    // reveals that case.
    if (::getppid() != eltern) ::_exit(127);
    const int aus = ::open(protokoll.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (aus >= 0) {
      ::dup2(aus, 1);
      ::dup2(aus, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < bis) {
    int status = 0;
    // A server that exits early, for instance over a bad script line, ends the wait at once
    // instead of after 15 seconds. It is reaped here, so pid_ must be reset.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (verbindbar(sockel)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  beenden();
  return false;
}

// SIGKILL also ends a server stopped by einfrieren(), where SIGTERM would stay pending until it is
// continued.
void Tonserver::beenden() {
  bereit_ = false;
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// bereit_ is left alone, so ok() still reports true while the server is frozen.
void Tonserver::einfrieren() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Tonserver::auftauen() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// This holds for the whole process until a new Tonserver sets the same three variables;
// neuStarten() does not set them again.
void keinTonserver() {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/vok-ton/native", 1);
  ::setenv("PULSE_COOKIE", "/nonexistent/vok-ton/cookie", 1);
  ::setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
}

Mitschnitt::Mitschnitt(const char* quelle, std::chrono::milliseconds dauer, int lesen) {
  pa_sample_spec tonart{};
  tonart.format = PA_SAMPLE_FLOAT32NE;
  tonart.rate = 16000;
  tonart.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  // Asks for fragments as large as one read: 160 samples are 640 bytes or 10 ms. Larger ones would
  // arrive in bursts and blur the read times. The fields set to -1 are left to the server.
  attr.fragsize = static_cast<std::uint32_t>(lesen * sizeof(float));
  int fehler = 0;
  auto* s = pa_simple_new(nullptr, "vok-test", PA_STREAM_RECORD, quelle, "Mitschnitt", &tonart, nullptr,
                          &attr, &fehler);
  // Without a stream no thread starts, ok() stays false and the accessors return empty lists at
  // once.
  if (s == nullptr) return;
  simple_ = s;
  ok_ = true;
  // 16 samples per millisecond. Only whole reads are stored, so 105 ms asks for 1680 samples and
  // yields 1760 with reads of 160.
  const auto gesamt = static_cast<std::size_t>(dauer.count()) * 16;
  proben_.reserve(gesamt);
  faden_ = std::thread([this, s, gesamt, lesen] {
    std::vector<float> stueck(static_cast<std::size_t>(lesen));
    while (proben_.size() < gesamt && !halt_) {
      int f = 0;
      // Blocks until the whole piece is filled. On an error the samples recorded so far are kept
      // and only ok_ tells of it.
      if (pa_simple_read(s, stueck.data(), stueck.size() * sizeof(float), &f) < 0) {
        ok_ = false;
        return;
      }
      proben_.insert(proben_.end(), stueck.begin(), stueck.end());
      marken_.emplace_back(std::chrono::steady_clock::now(), proben_.size());
    }
  });
}

Mitschnitt::~Mitschnitt() {
  // The thread reads from the stream, so it must have ended before the stream is freed.
  anhalten();
  if (simple_ != nullptr) pa_simple_free(static_cast<pa_simple*>(simple_));
}

void Mitschnitt::anhalten() {
  // The flag is checked between reads, so the join still waits for the current one.
  halt_ = true;
  if (faden_.joinable()) faden_.join();
}

const std::vector<float>& Mitschnitt::proben() {
  if (faden_.joinable()) faden_.join();
  return proben_;
}

const std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>>& Mitschnitt::marken() {
  if (faden_.joinable()) faden_.join();
  return marken_;
}

std::chrono::steady_clock::time_point Mitschnitt::zeitVon(std::size_t i) {
  // The source's samples follow its clock exactly; a read returns at the
  // earliest once its last sample is there. So the earliest of all
  // (return time - duration of the samples up to then) is the time the
  // recording began, free of the jitter of single reads.
  const auto& m = marken();
  // With no completed read the result is the clock's epoch, not a usable time.
  if (m.empty()) return {};
  auto dauer = [](std::size_t n) {
    return std::chrono::microseconds(static_cast<std::int64_t>(n) * 1'000'000 / 16000);
  };
  auto anfang = m.front().first - dauer(m.front().second);
  // Returns at 12 ms for 160 samples and 21 ms for 320 give starts of 2 and 1 ms, so 1 ms wins.
  // Sample 159 is complete after 160 samples, hence i + 1, and is placed at 11 ms.
  for (const auto& [zeit, zahl] : m) anfang = std::min(anfang, zeit - dauer(zahl));
  return anfang + dauer(i + 1);
}

}  // namespace vok::test
