// Files both ways and folder listings between the host and vok-helfer, both
// as processes, the host on a real X server.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "Kindprozess.h"
#include "Prozess.h"
#include "basis/Json.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vok::test::Kindprozess;

#ifndef VOK_REMOTE
#error "VOK_REMOTE names the host program"
#endif

namespace {

// A file of pseudo-random bytes (the same for the same size).
void erzeugen(const fs::path& p, std::size_t groesse) {
  // Opening creates the file even for size 0, where the loop below does not run.
  std::ofstream f(p, std::ios::binary);
  // 131072 words of 8 bytes, so 1 MiB is written per round.
  std::vector<std::uint64_t> block(1 << 17);
  // The generator must not start at zero, since shifts and xors would keep it there; mixing in the
  // size gives files of different sizes different contents.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ groesse;
  while (groesse > 0) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last round writes just the rest: 5 MiB + 3 bytes takes five full blocks and then 3
    // bytes.
    const std::size_t n = std::min(groesse, block.size() * 8);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    groesse -= n;
  }
}

std::string sha256(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A word that cannot equal a hex digest, so comparing a missing file with a real hash fails with
  // a readable message.
  if (!f) return "fehlt";
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  std::vector<char> puffer(1 << 20);
  // The last, partial read sets the fail state but still delivers bytes, hence the gcount test;
  // without it the tail of the file would be left out of the hash.
  while (f.read(puffer.data(), static_cast<std::streamsize>(puffer.size())) || f.gcount() > 0)
    EVP_DigestUpdate(c, puffer.data(), static_cast<std::size_t>(f.gcount()));
  unsigned char w[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(c, w, &n);
  EVP_MD_CTX_free(c);
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    static constexpr char z[] = "0123456789abcdef";
    // High half first, so byte 0x0f becomes "0f" and the digest has 64 digits.
    s += z[w[i] >> 4];
    s += z[w[i] & 15];
  }
  return s;
}

// Every name in a folder, hidden ones included; none when it is missing.
std::vector<std::string> inhalt(const fs::path& ordner) {
  std::vector<std::string> n;
  std::error_code f;
  // With the error code a missing folder gives an empty range instead of an exception. The order
  // of directory entries is unspecified, so the names are sorted for comparison.
  for (const auto& e : fs::directory_iterator(ordner, f)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// Result of one vok-helfer run: exit code and output lines.
struct Lauf {
  int code = -1;
  std::vector<std::string> zeilen;
  // Searches within a line, so a pattern has to bring its own ^ and $ to match the whole line.
  bool hat(const std::string& muster) const {
    const std::regex re(muster);
    return std::any_of(zeilen.begin(), zeilen.end(),
                       [&](const std::string& z) { return std::regex_search(z, re); });
  }
  std::string text() const {
    std::string t;
    for (const auto& z : zeilen) t += z + "\n";
    return t;
  }
};

// The X server is shared by the whole suite, while every test gets a fresh folder tree and starts
// its own host. The order within a test is hostStarten, then helfer, which needs the port and
// password stored by the former.
class DateienEndeZuEnde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x = new Xvfb(std::string("1024x768x24")); }
  static void TearDownTestSuite() {
    delete x;
    x = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(std::string(x->name()).empty());
    // A writable array, because mkdtemp replaces the X characters in place.
    char muster[] = "/tmp/vok-e2e-dateien-XXXXXX";
    ordner = ::mkdtemp(muster);
    for (const char* o : {"cfg", "data", "home/Dokumente", "quelle", "helfer"})
      fs::create_directories(ordner / o);
    // Not created here: the tests expect the host to put received files into this subfolder of its
    // download folder.
    empfang = ordner / "dl" / "VOK Remote";
  }

  void TearDown() override {
    // Null if the test ended before the host was started. The host has to be gone before its
    // folders are removed below.
    if (host) {
      EXPECT_EQ(host->beenden(), 0);
    }
    std::error_code f;
    fs::remove_all(ordner, f);
  }

  // The host without windows; `vorne` wraps it (e.g. in a mount namespace
  // prepared by a shell); `download` is its download folder.
  void hostStarten(const std::string& download, const std::string& vorbereitung = "") {
    // The temporary stream is closed at the end of this statement, so the host finds the complete
    // file. Schreibtisch is named but not created, which lets the folder test check that missing
    // standard folders are left out.
    std::ofstream(ordner / "cfg" / "user-dirs.dirs")
        << "# user dirs\nXDG_DOWNLOAD_DIR=\"" << download << "\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    tcp = freierPort(SOCK_STREAM);
    const std::map<std::string, std::string> umgebung = {
        {"DISPLAY", std::string(x->name())},
        {"HOME", (ordner / "home").string()},
        {"XDG_CONFIG_HOME", (ordner / "cfg").string()},
        {"XDG_DATA_HOME", (ordner / "data").string()},
        {"LANG", "de_DE.UTF-8"},
        {"LANGUAGE", ""},
        {"LC_ALL", ""},
        {"VOK_HEIMNETZ_PORT", std::to_string(tcp)},
        {"VOK_SUCHE_PORT", std::to_string(freierPort(SOCK_DGRAM))},
    };
    std::vector<std::string> befehl{VOK_REMOTE, "--headless"};
    // unshare and the shell both replace themselves by exec, so the process started here ends up
    // being the host itself and host->pid() can be used to look into its mount namespace. Private
    // propagation keeps the mounts out of the surrounding system, and && prevents a start without
    // the mount.
    if (!vorbereitung.empty())
      befehl = {"/usr/bin/unshare",
                "-m",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                vorbereitung + " && exec '" VOK_REMOTE "' --headless"};
    host = std::make_unique<Kindprozess>(befehl, umgebung);
    // A failed assertion leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto p = host->warteAufZeile("^Passwort (\\S+)$", 20s);
    ASSERT_FALSE(p.empty());
    passwort = p[1];
  }

  // Runs vok-helfer for a session with these options; `waehrend` sees it
  // (and the host) while it runs.
  Lauf helfer(std::vector<std::string> optionen, const std::function<void(Kindprozess&)>& waehrend = {}) {
    std::vector<std::string> befehl{
        VOK_HELFER,  "--passwort", passwort,           "127.0.0.1:" + std::to_string(tcp),
        "--sitzung", "150",        "--empfang-ordner", (ordner / "helfer").string()};
    befehl.insert(befehl.end(), optionen.begin(), optionen.end());
    // Taken before the helper starts, so that the question of an earlier run in the same test is
    // not mistaken for this one.
    const auto ab = host->anzahl();
    Kindprozess h(befehl);
    // Accepts the session on the host's side. If no question appears, the run continues and the
    // helper's own result shows the failure.
    if (!host->warteAufZeile("^Anfrage: ", 20s, ab).empty()) host->eingeben("j");
    if (waehrend) waehrend(h);
    Lauf l;
    l.code = h.warten(170s);
    // Read after the process has ended, so that the lines printed last are looked for too.
    l.zeilen = h.zeilen();
    return l;
  }

  static Xvfb* x;
  fs::path ordner, empfang;
  std::uint16_t tcp = 0;
  std::string passwort;
  std::unique_ptr<Kindprozess> host;
};

Xvfb* DateienEndeZuEnde::x = nullptr;

TEST_F(DateienEndeZuEnde, BeideRichtungenByteFuerByte) {
  ASSERT_NO_FATAL_FAILURE(hostStarten((ordner / "dl").string()));
  // Covers nothing, one byte, a size that is no multiple of a power-of-two block, and a long
  // transfer.
  const std::pair<const char*, std::size_t> dateien[] = {
      {"leer", 0}, {"eins", 1}, {"mehrere.bin", 5 * 1024 * 1024 + 3}, {"gross.bin", 200 * 1024 * 1024}};
  std::vector<std::string> optionen;
  for (const auto& [name, groesse] : dateien) {
    erzeugen(ordner / "quelle" / name, groesse);
    // The same source goes both ways in one session: sent files arrive in empfang, fetched ones in
    // the helper's folder.
    optionen.insert(optionen.end(), {"--datei-senden", (ordner / "quelle" / name).string()});
    optionen.insert(optionen.end(), {"--datei-holen", (ordner / "quelle" / name).string()});
  }
  // A second file of the same name gets a name of its own.
  fs::create_directories(ordner / "quelle2");
  // Six bytes against the one byte of the first "eins", so the hashes below tell which of the two
  // got the new name.
  std::ofstream(ordner / "quelle2" / "eins") << "zweite";
  optionen.insert(optionen.end(), {"--datei-senden", (ordner / "quelle2" / "eins").string()});

  const auto l = helfer(optionen);
  ASSERT_EQ(l.code, 0) << l.text();
  for (const auto& [name, groesse] : dateien) {
    SCOPED_TRACE(name);
    // The source's hash is the reference for four checks: what the helper reports for sending and
    // for fetching, and what lies on disk on either side.
    const std::string hash = sha256(ordner / "quelle" / name);
    const std::string g = std::to_string(groesse);
    EXPECT_TRUE(l.hat("^gesendet \\d+ " + g + " " + hash + " " + name + "$")) << l.text();
    EXPECT_TRUE(l.hat("^empfangen \\d+ " + g + " " + hash + " .*/helfer/" + name + "$")) << l.text();
    EXPECT_EQ(sha256(empfang / name), hash);
    EXPECT_EQ(sha256(ordner / "helfer" / name), hash);
  }
  EXPECT_EQ(sha256(empfang / "eins (2)"), sha256(ordner / "quelle2" / "eins"));
  // Nothing else, no hidden part left over.
  EXPECT_EQ(inhalt(empfang),
            (std::vector<std::string>{"eins", "eins (2)", "gross.bin", "leer", "mehrere.bin"}));
  // Transfers are numbered per direction: four files plus the second "eins" make ein-5, and
  // gross.bin, the fourth one fetched, is aus-4.
  EXPECT_FALSE(host->warteAufZeile("^\\[ein-5\\] Datei empfangen: .*/VOK Remote/eins \\(2\\)$", 5s).empty());
  EXPECT_FALSE(host->warteAufZeile("^\\[aus-4\\] Datei gesendet: gross.bin$", 5s).empty());
}

TEST_F(DateienEndeZuEnde, AbbruchVonBeidenSeitenLaesstNichtsZurueck) {
  ASSERT_NO_FATAL_FAILURE(hostStarten((ordner / "dl").string()));
  // Large enough that the transfer is still running when the cancellation comes.
  erzeugen(ordner / "quelle" / "gross.bin", 200 * 1024 * 1024);
  const std::string gross = (ordner / "quelle" / "gross.bin").string();

  // The helper cancels what it sends and what it fetches after 3 MB.
  auto l = helfer({"--datei-senden", gross, "--abbrechen-nach", "3000000"});
  EXPECT_TRUE(l.hat("^abgebrochen 1$")) << l.text();
  EXPECT_FALSE(host->warteAufZeile("^\\[ein-1\\] Übertragung abgebrochen: gross.bin$", 5s).empty());
  EXPECT_EQ(inhalt(empfang), std::vector<std::string>{});

  // The other direction, so the host reports aus-1 and the partial file would lie in the helper's
  // folder.
  l = helfer({"--datei-holen", gross, "--abbrechen-nach", "3000000"});
  EXPECT_TRUE(l.hat("^abgebrochen 1$")) << l.text();
  EXPECT_FALSE(host->warteAufZeile("^\\[aus-1\\] Übertragung abgebrochen: gross.bin$", 5s).empty());
  EXPECT_EQ(inhalt(ordner / "helfer"), std::vector<std::string>{});

  // The host's user cancels the incoming file as soon as it shows.
  l = helfer({"--datei-senden", gross}, [&](Kindprozess&) {
    // Numbering starts again with each session, so the first run already printed an ein-1 line;
    // counting from here skips it.
    const auto ab = host->anzahl();
    if (!host->warteAufZeile("^\\[ein-1\\] Empfange Datei: gross.bin", 20s, ab).empty())
      host->eingeben("/abbrechen ein-1");
  });
  EXPECT_TRUE(l.hat("^abgebrochen 1$")) << l.text();
  EXPECT_EQ(inhalt(empfang), std::vector<std::string>{});
}

TEST_F(DateienEndeZuEnde, SitzungsendeMittenDrinEntferntDenTeil) {
  ASSERT_NO_FATAL_FAILURE(hostStarten((ordner / "dl").string()));
  erzeugen(ordner / "quelle" / "gross.bin", 200 * 1024 * 1024);
  // Marks the output before the session, so both waits below look at lines of this session.
  const auto ab = host->anzahl();
  helfer({"--datei-senden", (ordner / "quelle" / "gross.bin").string()}, [&](Kindprozess& h) {
    // Ends the helper once the host has announced the file, thus with the transfer under way. The
    // exit code is ignored; what counts is how the host cleans up.
    if (!host->warteAufZeile("^\\[ein-1\\] Empfange Datei: gross.bin", 20s).empty()) h.beenden(true);
  });
  EXPECT_FALSE(host->warteAufZeile("^\\[ein-1\\] Übertragung abgebrochen: gross.bin$", 20s, ab).empty());
  EXPECT_FALSE(host->warteAufZeile("^Getrennt$", 5s, ab).empty());
  EXPECT_EQ(inhalt(empfang), std::vector<std::string>{});
}

// In a mount namespace of its own the host sees a small tmpfs in its home
// folder: it lists it as a volume, and as its download folder it fills up.
TEST_F(DateienEndeZuEnde, OrdnerEinhaengepunktUndVolleFestplatte) {
  // A trial run of the same kind of mount; it disappears with its namespace when the shell exits.
  // Any failure skips the test.
  if (std::system("unshare -m --propagation private sh -c 'mount -t tmpfs vok /mnt' 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (needs CAP_SYS_ADMIN)";
  const fs::path stick = ordner / "home" / "Stick";
  // The mount point must exist before the host's shell mounts onto it.
  fs::create_directories(stick);
  ASSERT_NO_FATAL_FAILURE(
      hostStarten(stick.string(), "mount -t tmpfs -o size=1m vok '" + stick.string() + "'"));

  const fs::path baum = ordner / "baum";
  for (const char* d : {"zeta", "Alpha"}) fs::create_directories(baum / d);
  // Each file contains its own name, which gives known sizes. The names are chosen to exercise
  // sorting by case and number and the hiding of dot files.
  for (const char* f : {"Datei 10", "Datei 2", "apfel", "Birne", ".versteckt"}) std::ofstream(baum / f) << f;
  erzeugen(ordner / "quelle" / "mehrere.bin", 5 * 1024 * 1024);

  // Asks for three listings: the empty path for the starting view, a real folder, and a file in
  // place of a folder.
  const auto l = helfer({"--ordner", "", "--ordner", baum.string(), "--ordner", (baum / "apfel").string(),
                         "--datei-senden", (ordner / "quelle" / "mehrere.bin").string()});
  std::vector<vok::json::Objekt> listen;
  // The prefix "ordner: " is 8 characters long; the JSON object follows it.
  for (const auto& z : l.zeilen)
    if (z.rfind("ordner: ", 0) == 0) listen.push_back(vok::json::objekt(z.substr(8)));
  ASSERT_EQ(listen.size(), 3u) << l.text();
  std::map<std::string, vok::json::Objekt> nachPfad;
  // Keyed by the path in the answer, so the checks below do not depend on the order of the
  // listings.
  for (const auto& o : listen) nachPfad[o["pfad"].get<std::string>()] = o;

  // Starting view: existing standard folders, then "/" and the stick.
  const auto& start = nachPfad[""]["eintraege"];
  std::vector<std::string> namen;
  for (const auto& e : start) namen.push_back(e["n"].get<std::string>() + "|" + e["s"].get<std::string>());
  // Fatal, because the next lines index the first three entries.
  ASSERT_GE(namen.size(), 3u) << start.dump();
  EXPECT_EQ(namen[0], "Dokumente|ort");
  EXPECT_EQ(namen[1], "Downloads|ort");
  EXPECT_EQ(namen[2], "/|laufwerk");
  // Position is left open, as the machine may have further volumes.
  EXPECT_NE(std::find(namen.begin(), namen.end(), "Stick|laufwerk"), namen.end()) << start.dump();
  EXPECT_EQ(std::find(namen.begin(), namen.end(), "proc|laufwerk"), namen.end());

  const auto& b = nachPfad[baum.string()];
  EXPECT_EQ(b["eltern"], ordner.string());
  std::vector<std::string> reihe;
  for (const auto& e : b["eintraege"]) reihe.push_back(e["n"].get<std::string>());
  // Folders come before files, upper and lower case sort together, and numbers compare by value,
  // so 2 precedes 10. The dot file is absent.
  EXPECT_EQ(reihe, (std::vector<std::string>{"Alpha", "zeta", "apfel", "Birne", "Datei 2", "Datei 10"}));
  // Index 2 is the file apfel, whose content "apfel" has 5 bytes.
  EXPECT_EQ(b["eintraege"][2]["g"], 5);
  EXPECT_EQ(b["eintraege"][2]["o"], false);
  EXPECT_TRUE(std::regex_match(b["eintraege"][2]["d"].get<std::string>(),
                               std::regex("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d")));
  // A listing of a file still gets an answer, with no entries but an error text.
  const auto& datei = nachPfad[(baum / "apfel").string()];
  EXPECT_TRUE(datei["eintraege"].empty());
  EXPECT_FALSE(datei["fehler"].get<std::string>().empty());

  // 5 MB into 1 MB: the host refuses the rest and keeps nothing. (The helper
  // may have sent its last byte before the refusal arrives: the protocol
  // has no receipt, so only the host's side is certain.)
  EXPECT_FALSE(host->warteAufZeile("^\\[ein-1\\] Übertragung fehlgeschlagen: mehrere.bin$", 5s).empty());
  // Reached through the host's own root, since outside its namespace the stick is just the bare
  // mount point. relative_path drops the leading slash; appending an absolute path would discard
  // the /proc prefix.
  const fs::path drinnen =
      fs::path("/proc") / std::to_string(host->pid()) / "root" / stick.relative_path() / "VOK Remote";
  // Needed because inhalt also returns an empty list for a missing folder.
  EXPECT_TRUE(fs::exists(drinnen));
  EXPECT_EQ(inhalt(drinnen), std::vector<std::string>{});
}

}  // namespace
