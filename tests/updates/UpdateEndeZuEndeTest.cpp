// The real program in a program folder of its own: it checks the stand-in
// update server, installs the signed new version over its own folder and
// restarts into it; and the backup commands as a user calls them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "ErsatzWebserver.h"
#include "TempOrdner.h"
#include "TestCa.h"
#include "TestSchluessel.h"
#include "ZipBauer.h"
#include "netz/Base64.h"
#include "netz/Krypto.h"

using namespace vok;
using test::ErsatzWebserver;

namespace {

// Also reads the whole program file, hence binary mode. A file that cannot be opened gives an
// empty string.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string info(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>de.vokwerk.remote.mac.client</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

struct Lauf {
  // Stays -1 when the pipe could not be made and nothing was run.
  int code = -1;
  std::string ausgabe;  // standard output and error, interleaved
};

// Runs the program directly (no shell) and collects its output; killed after 60 s.
Lauf starten(const std::filesystem::path& programm, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& umgebung) {
  // aus[0] is the end the test reads, aus[1] the one the program writes to. O_CLOEXEC closes both
  // in the started program, while the copies made by dup2 stay open as its output. Reading
  // therefore ends once the program has let go of its standard output and error.
  int aus[2];
  if (::pipe2(aus, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(aus[1], STDOUT_FILENO);
    ::dup2(aus[1], STDERR_FILENO);
    // With an empty standard input a read returns at once instead of waiting for a terminal.
    const int nichts = ::open("/dev/null", O_RDONLY);
    ::dup2(nichts, STDIN_FILENO);
    // Adds to the environment inherited from the test and overwrites names that exist. This
    // happens after the fork, so the test's own environment is unchanged.
    for (const auto& [k, v] : umgebung) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> alle{programm.string()};
    alle.insert(alle.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of alle, so they are taken only after the vector has its
    // final size; growing it could move the strings.
    for (auto& a : alle) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programm.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(aus[1]);
  Lauf l;
  // One deadline for the whole run, not for each read. The poll below waits at most 200 ms at a
  // time, so a silent program cannot hold the loop past it by more than that.
  const auto ende = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char puffer[4096];
  while (std::chrono::steady_clock::now() < ende) {
    pollfd p{aus[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(aus[0], puffer, sizeof puffer);
    // 0 means that the last writer has closed the pipe. A restart that replaces the program within
    // the same process keeps it open, so the output of both versions is collected in one string.
    if (n <= 0) break;
    l.ausgabe.append(puffer, static_cast<std::size_t>(n));
  }
  ::close(aus[0]);
  ::kill(pid, SIGKILL);  // only if it overran
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gets 128 plus its number, as shells do it: SIGKILL, number 9,
  // gives 137.
  l.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return l;
}

// Sets up a program folder at version 0.1.6 below a temporary folder, and a web server that can
// offer it an update. Settings reach the program through umgebung alone, which starten hands to
// the child process, so the tests must change that map and not their own environment.
class UpdateEndeZuEnde : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(server.laeuft());
    std::filesystem::create_directories(ordner / "bin");
    // A copy, because the update replaces the folder the program lies in.
    std::filesystem::copy_file(VOK_REMOTE_TEST, ordner / "bin" / "vok-remote");
    // The version is read from this file, not from the program itself. That is why anbieten can
    // offer the very same program bytes as a newer version.
    std::ofstream(ordner / "Info.plist") << info("0.1.6");
    // Points every place the program may write to into the temporary folder, makes it trust the
    // test CA, and fixes the language the expected texts are written in.
    umgebung = {{"VOK_UPDATE_PORT", std::to_string(server.port())},
                {"SSL_CERT_FILE", test::TestCa::gemeinsam().ca().string()},
                {"HOME", t.pfad().string()},
                {"XDG_CONFIG_HOME", (t.pfad() / "konfig").string()},
                {"XDG_DATA_HOME", (t.pfad() / "daten").string()},
                {"TMPDIR", (t.pfad() / "tmp").string()},
                {"LANGUAGE", "de"}};
    std::filesystem::create_directories(t.pfad() / "tmp");
  }

  // Offers `version` (signed with the key the test program was built with)
  // as a ZIP that holds the same program with that version.
  void anbieten(const std::string& version, const std::string& hinweis) {
    const std::string o = "vok-remote-" + version + "-Linux";
    const auto zip = t.pfad() / "update.zip";
    ASSERT_TRUE(test::zipSchreiben(zip, {{o + "/", "", S_IFDIR | 0755},
                                         {o + "/Info.plist", info(version), S_IFREG | 0644},
                                         {o + "/bin/vok-remote", lesen(VOK_REMOTE_TEST), S_IFREG | 0755},
                                         {o + "/share/doc/vok-remote/README.md", "neu", S_IFREG | 0644}}));
    // The digest is taken over the finished file, so the ZIP must not be rewritten after this. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    auto sha = Krypto::hex(Krypto::sha256(datenAus(lesen(zip))));
    for (auto& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Turned into text once: the signature covers these exact bytes, so the same string has to be
    // both signed and sent.
    const auto nutzlast = nlohmann::json{
        {"produkt", "vok-remote-macos-client"},
        {"version", version},
        {"sha256", sha},
        {"downloadUrl",
         "https://localhost:" + std::to_string(server.port()) + "/download/" + o +
             ".zip"}}.dump();
    const auto schluessel = test::TestSchluessel::laden(VOK_TESTSCHLUESSEL);
    ASSERT_TRUE(schluessel.paar);
    server.regel("/wp-json/vok/v1/version",
                 ErsatzWebserver::Antwort().mit(
                     nlohmann::json{{"version", version},
                                    {"versionHinweis", hinweis},
                                    {"versionNutzlast", nutzlast},
                                    {"versionSignatur", Base64::kodieren(schluessel.signieren(nutzlast))}}
                         .dump()));
    server.regel("/download/" + o + ".zip", ErsatzWebserver::Antwort().aus(zip));
  }

  TempOrdner t;
  // Built from t, as programm is from ordner, so the order of these members must stay.
  std::filesystem::path ordner = t.pfad() / "programme" / "vok-remote";
  std::filesystem::path programm = ordner / "bin" / "vok-remote";
  ErsatzWebserver server;
  std::map<std::string, std::string> umgebung;
};

}  // namespace

TEST_F(UpdateEndeZuEnde, PruefenInstallierenUndNeustartInDieNeueVersion) {
  // The note carries terminal control sequences, which must not reach the user's terminal as they
  // are.
  anbieten("0.2.0", "Schneller.\n\x1b[2J\x1b[Haktuell");
  auto p = starten(programm, {"--update-pruefen"}, umgebung);
  EXPECT_EQ(p.code, 0) << p.ausgabe;
  // The note's lines are indented and its control characters shown as '?'.
  EXPECT_EQ(p.ausgabe, "Version 0.2.0 ist verfügbar (installiert: 0.1.6).\n  Schneller.\n  ?[2J?[Haktuell\n");

  auto i = starten(programm, {"--update-installieren"}, umgebung);
  EXPECT_EQ(i.code, 0) << i.ausgabe;
  // The same process goes on as the new version, with the same arguments:
  // it finds itself up to date.
  EXPECT_EQ(i.ausgabe, "Neustart.\naktuell (0.2.0)\n");
  // The program was started from this folder, and the folder under the same path now holds the new
  // version.
  EXPECT_NE(lesen(ordner / "Info.plist").find("<string>0.2.0</string>"), std::string::npos);
  EXPECT_EQ(lesen(ordner / "share" / "doc" / "vok-remote" / "README.md"), "neu");
  // One entry means that neither the old folder nor a staging copy is left beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.pfad() / "programme"), {}), 1);
  EXPECT_TRUE(std::filesystem::is_empty(t.pfad() / "tmp"));
  const auto protokoll = lesen(t.pfad() / "daten" / "VOK Remote macOS Client" / "sitzung.log");
  EXPECT_NE(protokoll.find("Update installiert: Version 0.2.0, Neustart"), std::string::npos) << protokoll;
}

TEST_F(UpdateEndeZuEnde, PaketverwaltetesProgrammErsetztSichNicht) {
  anbieten("0.2.0", "Neu.");
  std::filesystem::create_directories(ordner / "share" / "vok-remote");
  // The presence of this file marks the program as managed by a package manager.
  std::ofstream(ordner / "share" / "vok-remote" / "paketverwaltet") << "dpkg\n";
  const std::string text =
      "VOK Remote wurde über die Paketverwaltung installiert. Bitte über die Paketverwaltung aktualisieren "
      "(zum "
      "Beispiel mit apt).\n";
  // Checking still works and exits with 0; the hint is added to the result. Installing exits with
  // 1 and prints the hint alone.
  auto p = starten(programm, {"--update-pruefen"}, umgebung);
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.ausgabe, "Version 0.2.0 ist verfügbar (installiert: 0.1.6).\n  Neu.\n" + text);
  auto i = starten(programm, {"--update-installieren"}, umgebung);
  EXPECT_EQ(i.code, 1);
  EXPECT_EQ(i.ausgabe, text);
  EXPECT_NE(lesen(ordner / "Info.plist").find("0.1.6"), std::string::npos);
}

TEST_F(UpdateEndeZuEnde, ServerNichtErreichbarUndAufruffehler) {
  // Nothing is expected to listen on port 1, so the connection is refused. The map is read at each
  // start, so the change counts for the runs below.
  umgebung["VOK_UPDATE_PORT"] = "1";
  auto p = starten(programm, {"--update-pruefen"}, umgebung);
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.ausgabe, "Der Update-Server hat nicht geantwortet.\n");
  // The file name is missing: a wrong call exits with 2, a failed action with 1.
  EXPECT_EQ(starten(programm, {"--sicherung-importieren"}, umgebung).code, 2);
}

TEST_F(UpdateEndeZuEnde, SicherungAlsBefehl) {
  const auto zip = t.pfad() / "sicherung.zip";
  auto e = starten(programm, {"--sicherung-exportieren", zip.string()}, umgebung);
  EXPECT_EQ(e.code, 0) << e.ausgabe;
  EXPECT_EQ(e.ausgabe, "Gesichert: sicherung.zip\n");
  // Reads back the file the export has just written, so the two commands are checked against each
  // other.
  auto i = starten(programm, {"--sicherung-importieren", zip.string()}, umgebung);
  EXPECT_EQ(i.code, 0) << i.ausgabe;
  EXPECT_EQ(i.ausgabe, "Importiert. VOK Remote macOS Client startet neu.\n");
  // A valid ZIP without any settings in it, so the refusal concerns its content and not its
  // format.
  ASSERT_TRUE(test::zipSchreiben(t.pfad() / "fremd.zip", {{"urlaub.jpg", "jpeg"}}));
  auto f = starten(programm, {"--sicherung-importieren", (t.pfad() / "fremd.zip").string()}, umgebung);
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.ausgabe, "Diese ZIP enthält keine Einstellungen von VOK Remote macOS Client.\n");
}
