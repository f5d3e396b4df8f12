// The cloud link with the real keyring (gnome-keyring on a private session
// bus, see mit-schluesselbund.sh) and the one-shot commands of vok-remote as
// a real process against the stand-in cloud.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "CloudFalsche.h"
#include "ErsatzCloud.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "app/Protokoll.h"
#include "cloud/CloudModul.h"
#include "plattform/linux/dienste/SecretSchluesselbund.h"

extern char** environ;

using namespace std::chrono_literals;
using vok::CloudModul;
using vok::test::ErsatzCloud;
using vok::test::TestCa;
using Json = nlohmann::json;

namespace {

// Result of one child process. code keeps -1 when the pipes could not be made or a signal ended
// the child; 127 means execve failed.
struct Lauf {
  int code = -1;
  std::string aus, fehler;
};

// Runs a program with extra environment and the given standard input.
Lauf ausfuehren(std::vector<std::string> args, const std::map<std::string, std::string>& umgebung,
                const std::string& eingabe) {
  std::vector<std::string> env;
  // The given variables replace inherited ones of the same name: "LANGUAGE=en" is cut at its first
  // '=' to LANGUAGE and dropped if umgebung has that key. With both present, the child might pick
  // the wrong one.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string z = *e;
    if (!umgebung.contains(z.substr(0, z.find('=')))) env.push_back(z);
  }
  for (const auto& [k, v] : umgebung) env.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // O_CLOEXEC closes these ends when the child executes, while dup2 clears the flag on the copies
  // 0, 1 and 2. Without it the child would hold the write end of its own input open and not see
  // end of file.
  int ein[2], aus[2], fehler[2];
  if (::pipe2(ein, O_CLOEXEC) != 0 || ::pipe2(aus, O_CLOEXEC) != 0 || ::pipe2(fehler, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = ::fork();
  // The arrays are built before the fork, because a child forked from a process with threads may
  // call only async-signal-safe functions until it executes.
  if (pid == 0) {
    ::dup2(ein[0], 0);
    ::dup2(aus[1], 1);
    ::dup2(fehler[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ein[0]);
  ::close(aus[1]);
  ::close(fehler[1]);
  // The input goes out before any output is read, so it has to fit into the pipe buffer; the tests
  // send one line at most. The close after it gives the child end of file.
  [[maybe_unused]] auto n = ::write(ein[1], eingabe.data(), eingabe.size());
  ::close(ein[1]);
  Lauf l;
  // Both outputs are watched together: a child blocked on a full error pipe would stall if the
  // parent waited on standard output alone. The 90 s limit one silence, not the whole run.
  pollfd p[2] = {{aus[0], POLLIN, 0}, {fehler[0], POLLIN, 0}};
  int offen = 2;
  while (offen > 0 && ::poll(p, 2, 90000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A finished stream has fd -1, which poll skips. POLLHUP has to lead to a read too, since it
      // can come without POLLIN and it is the read returning 0 that lowers offen.
      if (p[i].fd < 0 || (p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char puffer[4096];
      const auto r = ::read(p[i].fd, puffer, sizeof puffer);
      if (r <= 0) {
        ::close(p[i].fd);
        p[i].fd = -1;
        --offen;
        continue;
      }
      (i == 0 ? l.aus : l.fehler).append(puffer, static_cast<std::size_t>(r));
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  l.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return l;
}

std::string dateiText(const std::filesystem::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
}

// What another program sees in the keyring under our service and account.
std::string imSchluesselbund() {
  // The empty map passes the test's own environment on, so secret-tool reaches the same session
  // bus. With no matching item it prints nothing, which the tests take as a removed key.
  const auto l = ausfuehren({"/usr/bin/secret-tool", "lookup", "service", "de.vokwerk.remote.mac.client",
                             "account", "cloudSchluessel"},
                            {}, "");
  return l.aus;
}

// Each test gets its own folder and cloud, but the keyring outlives a test. The tests therefore
// end with the key removed, and a new one has to do the same.
class CloudSchluesselbund : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestCa::gemeinsam().ordner.empty());
    TestCa::gemeinsam().vertrauen();
    ASSERT_TRUE(cloud.laeuft());
    ::setenv("XDG_DATA_HOME", (ordner.pfad() / "daten").c_str(), 1);
    // The setenv above serves code inside the test process; this map goes to the child. LANGUAGE
    // fixes the language of the compared texts, and the VOK_SERVER host comes back in the reported
    // url.
    umgebung = {{"XDG_CONFIG_HOME", (ordner.pfad() / "einstellungen").string()},
                {"XDG_DATA_HOME", (ordner.pfad() / "daten").string()},
                {"SSL_CERT_FILE", TestCa::gemeinsam().ca().string()},
                {"LANGUAGE", "de"},
                {"VOK_SERVER", "relais.example:47999"}};
  }

  Lauf vokRemote(std::vector<std::string> args, const std::string& eingabe = "") {
    args.insert(args.begin(), VOK_REMOTE);
    return ausfuehren(std::move(args), umgebung, eingabe);
  }

  TempOrdner ordner;
  ErsatzCloud cloud;
  std::map<std::string, std::string> umgebung;
};

TEST_F(CloudSchluesselbund, ModulSchluesselImEchtenSchluesselbund) {
  auto bund = vok::secretSchluesselbund();
  auto speicher = vok::Einstellungen::oeffnen(ordner.pfad(), "test");
  auto modul = std::make_shared<CloudModul>(
      CloudModul::Umgebung{speicher, *bund, {}, {}, ordner.pfad() / "benutzt", {}});
  modul->angabenSetzen("123456789", "");
  cloud.cloud({{"code", "ABCD-1234"}, {"schluessel", "K-echt-42"}, {"kern", {{"basis", cloud.adresse()}}}});
  ASSERT_TRUE(modul->verknuepfen(cloud.adresse(), "ABCD-1234").ok);
  ASSERT_TRUE(modul->abarbeiten(20s));
  EXPECT_EQ(imSchluesselbund(), "K-echt-42");
  EXPECT_EQ(cloud.anfragen("/api/kern/melden").at(0)["kopf"]["x-vok-modul-schluessel"], "K-echt-42");
  EXPECT_TRUE(modul->verknuepftLesen());

  // The cloud forgets the module: the next report removes the key.
  cloud.cloud({{"aktiv", nullptr}});
  // No abarbeiten follows, so melden has to finish its keyring work before it returns.
  modul->melden();
  EXPECT_EQ(imSchluesselbund(), "");
  EXPECT_FALSE(modul->verknuepftLesen());
}

TEST_F(CloudSchluesselbund, Befehle) {
  const std::string schluessel = "MODUL-befehl-7731", code = "KOPPLUNG-8823";
  cloud.cloud({{"code", code}, {"schluessel", schluessel}, {"kern", {{"basis", cloud.adresse()}}}});

  auto l = vokRemote({"--cloud-verknuepfen"});
  EXPECT_EQ(l.code, 2);

  // The address is refused as bad input, not reported as unreachable, although .invalid names do
  // not resolve. Standard output carries a short error word.
  l = vokRemote({"--cloud-verknuepfen", "http://cloud.example.invalid"}, code + "\n");
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.aus, "eingabe\n");

  l = vokRemote({"--cloud-verknuepfen", cloud.adresse()}, "FALSCH-" + code + "\n");
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.aus, "kopplungscode\n");
  EXPECT_NE(l.fehler.find("Der Kopplungscode ist falsch oder abgelaufen."), std::string::npos) << l.fehler;

  l = vokRemote({"--cloud-verknuepfen", cloud.adresse()}, code + "\n");
  ASSERT_EQ(l.code, 0) << l.aus << l.fehler;
  EXPECT_EQ(l.aus, "Verknüpft mit " + cloud.adresse() + "\n");
  EXPECT_EQ(imSchluesselbund(), schluessel);
  // The report that pairing starts was sent before the command ended.
  const auto meldungen = cloud.anfragen("/api/kern/melden");
  // Exactly one report also shows that the attempt with the wrong code sent none.
  ASSERT_EQ(meldungen.size(), 1u);
  EXPECT_EQ(meldungen[0]["kopf"]["x-vok-modul-schluessel"], schluessel);
  // rfind with position 0 compares just the start, so the part after /cloud/ may vary.
  EXPECT_EQ(Json::parse(meldungen[0]["koerper"].get<std::string>())["url"].get<std::string>().rfind(
                "https://relais.example:47999/cloud/", 0),
            0u);

  l = vokRemote({"--cloud-zustand"});
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(l.aus, "Verknüpft: ja\nAdresse: " + cloud.adresse() + "\nFehler: -\n");

  // The cloud answers with an error: the state says so.
  cloud.regel("/api/kern/melden", {{"status", 500}});
  l = vokRemote({"--cloud-zustand"});
  EXPECT_EQ(l.aus, "Verknüpft: ja\nAdresse: " + cloud.adresse() + "\nFehler: server\n");
  cloud.regelnLoeschen();

  l = vokRemote({"--cloud-trennen"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.aus, "Von der VOK Cloud getrennt.\n");
  EXPECT_EQ(imSchluesselbund(), "");
  EXPECT_EQ(cloud.anfragen("/api/kern/verknuepfen").back()["methode"], "DELETE");

  l = vokRemote({"--cloud-zustand"});
  EXPECT_EQ(l.aus, "Verknüpft: nein\nAdresse: -\nFehler: -\n");

  // English when the language is not German.
  auto englisch = umgebung;
  englisch["LANGUAGE"] = "en";
  l = ausfuehren({VOK_REMOTE, "--cloud-zustand"}, englisch, "");
  EXPECT_EQ(l.aus, "Linked: no\nAddress: -\nError: -\n");

  const std::string log = dateiText(ordner.pfad() / "daten" / "VOK Remote macOS Client" / "sitzung.log");
  EXPECT_NE(log.find("VOK Cloud verknüpft"), std::string::npos) << log;
  // The refused attempt sent FALSCH- plus the code, so searching for the code covers a leak of
  // that input too.
  for (const auto& geheim : {schluessel, code}) EXPECT_EQ(log.find(geheim), std::string::npos);
}

TEST_F(CloudSchluesselbund, TrennenOhneErreichbareCloud) {
  // Held by pointer so that it can be shut down mid-test; its address is copied before that
  // because the later checks still need it.
  auto weg = std::make_unique<ErsatzCloud>();
  weg->cloud({{"code", "ABCD-1234"}, {"schluessel", "K-weg"}, {"kern", Json::object()}});
  ASSERT_EQ(vokRemote({"--cloud-verknuepfen", weg->adresse()}, "ABCD-1234\n").code, 0);
  ASSERT_EQ(imSchluesselbund(), "K-weg");
  const std::string adresse = weg->adresse();
  weg.reset();

  auto l = vokRemote({"--cloud-zustand"});
  EXPECT_EQ(l.aus, "Verknüpft: ja\nAdresse: " + adresse + "\nFehler: nichtErreichbar\n");
  // Unlinking has to succeed locally although the cloud cannot be told; otherwise the key would
  // stay in the keyring while the cloud is away.
  l = vokRemote({"--cloud-trennen"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(imSchluesselbund(), "");
  l = vokRemote({"--cloud-zustand"});
  EXPECT_EQ(l.aus, "Verknüpft: nein\nAdresse: -\nFehler: -\n");
}

}  // namespace
