/*
 * Builds small ZIP archives in a temporary folder and checks how Abbild lists the programs inside,
 * unpacks one of them and refuses bad archives. The path through the code is: a list of entries
 * goes through zipSchreiben into a file, the file is opened as a descriptor, Abbild::oeffnen reads
 * it, and auspacken writes one named folder to a target. Refusals come at two points: on opening,
 * with a one-word reason, for what the entries declare, and during unpacking for what shows only
 * in the inflated bytes. The tests keep the descriptor open for as long as the Abbild made from it
 * is in use.
 */
#include "updates/Abbild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "TempOrdner.h"
#include "ZipBauer.h"
#include "basis/Fd.h"

using namespace vok;
using vok::test::ZipEintragTest;

namespace {

// Both values go into the XML unescaped, so callers must not pass characters such as < or &.
std::string info(const std::string& kennung, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         kennung +
         "</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

// A program folder as CPack's ZIP lays it out.
std::vector<ZipEintragTest> programm(const std::string& ordner, const std::string& version) {
  // Five entries whose order matters: index 1 must stay the Info.plist, because the first test
  // overwrites it there. The last entry has no mode, and its parent folders share/ and
  // share/vok-remote/ have no entries of their own, so unpacking has to create folders the archive
  // does not list.
  return {
      {ordner + "/", "", S_IFDIR | 0755},
      {ordner + "/Info.plist", info("de.vokwerk.remote.mac.client", version), S_IFREG | 0644},
      {ordner + "/bin/", "", S_IFDIR | 0755},
      {ordner + "/bin/vok-remote", "#!neu\n", S_IFREG | 0755},
      {ordner + "/share/vok-remote/daten.txt", "daten", std::nullopt},
  };
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(Abbild, FindetProgrammeUndPacktEinesAus) {
  TempOrdner t;
  auto eintraege = programm("vok-remote-0.2.0-Linux", "0.2.0");
  auto fremd = programm("anderes", "9.9");
  fremd[1].inhalt = info("de.andere.app", "9.9");
  eintraege.insert(eintraege.end(), fremd.begin(), fremd.end());
  // A file at the top level belongs to neither folder, so it must not count as a program nor
  // appear in the target.
  eintraege.push_back({"LIESMICH.txt", "oben", std::nullopt});
  ASSERT_TRUE(test::zipSchreiben(t.pfad() / "u.zip", eintraege));

  Fd fd(::open((t.pfad() / "u.zip").c_str(), O_RDONLY | O_CLOEXEC));
  auto a = Abbild::oeffnen(fd.get());
  ASSERT_TRUE(a) << a.grund();
  // The expected order is that of the archive: sorted by name, "anderes" would come first.
  ASSERT_EQ(a->programme().size(), 2u);
  EXPECT_EQ(a->programme()[0].ordner, "vok-remote-0.2.0-Linux");
  EXPECT_EQ(a->programme()[0].info.kennung, "de.vokwerk.remote.mac.client");
  EXPECT_EQ(a->programme()[0].info.version, "0.2.0");
  EXPECT_EQ(a->programme()[1].info.kennung, "de.andere.app");

  const auto ziel = t.pfad() / "neu";
  // The folder's own name is dropped on the way: what was under vok-remote-0.2.0-Linux/ lands
  // directly in ziel.
  auto r = a->auspacken("vok-remote-0.2.0-Linux", ziel);
  ASSERT_TRUE(r) << r.grund();
  EXPECT_EQ(lesen(ziel / "bin/vok-remote"), "#!neu\n");
  EXPECT_EQ(lesen(ziel / "share/vok-remote/daten.txt"), "daten");
  // perms::all is 0777, so this compares the read, write and execute bits alone.
  EXPECT_EQ(std::filesystem::status(ziel / "bin/vok-remote").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(ziel).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_FALSE(std::filesystem::exists(ziel / "LIESMICH.txt"));
  EXPECT_FALSE(std::filesystem::exists(ziel / "anderes"));
  // The caller's descriptor stays usable.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);

  // An existing target is never written into.
  EXPECT_FALSE(a->auspacken("vok-remote-0.2.0-Linux", ziel));
}

TEST(Abbild, TabelleUnsichererAbbilder) {
  TempOrdner t;
  const std::string o = "vok-remote-0.2.0-Linux";
  struct Fall {
    const char* name;
    std::vector<ZipEintragTest> zusatz;
    const char* grund;  // refused on opening with this word
    // Rows that give {} run with the values Grenzen has by default.
    Abbild::Grenzen grenzen;
  };
  // Each extra entry is appended to the valid five-entry program, so it alone gets the archive
  // refused. The count row needs no extra entry, as 5 entries already exceed 4. In the bytes row
  // the 5000-byte file exceeds 4096 by itself, while the 6 entries stay under 100.
  const std::vector<Fall> faelle{
      {"..", {{o + "/../../boese", "x", std::nullopt}}, "pfad", {}},
      {".. am Anfang", {{"../boese", "x", std::nullopt}}, "pfad", {}},
      {"absolut", {{"/tmp/boese", "x", std::nullopt}}, "pfad", {}},
      {"leerer Teil", {{o + "//bin/x", "x", std::nullopt}}, "pfad", {}},
      {"Punkt", {{o + "/./bin/x", "x", std::nullopt}}, "pfad", {}},
      {"Verweis", {{o + "/bin/verweis", "/etc/passwd", S_IFLNK | 0777}}, "verweis", {}},
      {"Verweis ausserhalb des Programms", {{"verweis", "/", S_IFLNK | 0777}}, "verweis", {}},
      {"Zeichengeraet", {{o + "/dev", "", S_IFCHR | 0666}}, "geraet", {}},
      {"Blockgeraet", {{o + "/blk", "", S_IFBLK | 0666}}, "geraet", {}},
      {"Pipe", {{o + "/fifo", "", S_IFIFO | 0644}}, "geraet", {}},
      {"zu viele Eintraege", {}, "anzahl", {.eintraege = 4, .bytes = 1 << 20}},
      {"zu viele Bytes",
       {{o + "/gross", std::string(5000, 'x'), std::nullopt}},
       "groesse",
       {.eintraege = 100, .bytes = 4096}},
  };
  for (const auto& f : faelle) {
    auto eintraege = programm(o, "0.2.0");
    eintraege.insert(eintraege.end(), f.zusatz.begin(), f.zusatz.end());
    const auto zip = t.pfad() / "u.zip";
    ASSERT_TRUE(test::zipSchreiben(zip, eintraege)) << f.name;
    Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    auto a = Abbild::oeffnen(fd.get(), f.grenzen);
    ASSERT_FALSE(a) << f.name;
    EXPECT_EQ(a.grund(), f.grund) << f.name;
  }

  // Not a ZIP at all.
  {
    // The bytes begin like a ZIP entry but no central directory follows. The temporary stream is
    // destroyed at the end of the statement, which closes the file before it is opened for
    // reading.
    std::ofstream(t.pfad() / "kein.zip") << "PK\x03\x04 und dann nichts";
    Fd fd(::open((t.pfad() / "kein.zip").c_str(), O_RDONLY | O_CLOEXEC));
    auto a = Abbild::oeffnen(fd.get());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.grund(), "zip");
  }
}

TEST(Abbild, SetuidUndSetgidWerdenEntfernt) {
  TempOrdner t;
  auto eintraege = programm("p", "0.2.0");
  eintraege.push_back({"p/bin/suid", "x", S_IFREG | S_ISUID | S_ISGID | 0755});
  eintraege.push_back({"p/klebrig/", "", S_IFDIR | S_ISVTX | S_ISGID | 0777});
  ASSERT_TRUE(test::zipSchreiben(t.pfad() / "u.zip", eintraege));
  Fd fd(::open((t.pfad() / "u.zip").c_str(), O_RDONLY | O_CLOEXEC));
  auto a = Abbild::oeffnen(fd.get());
  ASSERT_TRUE(a);
  // Special mode bits do not get an archive refused: it unpacks, and the bits are dropped from the
  // result.
  ASSERT_TRUE(a->auspacken("p", t.pfad() / "neu"));
  struct stat st {};
  ASSERT_EQ(::stat((t.pfad() / "neu/bin/suid").c_str(), &st), 0);
  // The mask 07777 covers setuid, setgid and sticky as well, so 06755 in the archive has to arrive
  // as 0755. For the folder below, the mask 07000 leaves its read, write and execute bits
  // unchecked.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((t.pfad() / "neu/klebrig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
}

TEST(Abbild, GelogeneGroesseWirdBeimAuspackenGezaehlt) {
  // The declared sizes fit the limit, the inflated bytes do not: a ZIP whose
  // central directory understates an entry is stopped while unpacking.
  TempOrdner t;
  const auto zip = t.pfad() / "u.zip";
  ASSERT_TRUE(
      test::zipSchreiben(zip, {{"p/", "", S_IFDIR | 0755}, {"p/a", std::string(3000, 'a'), std::nullopt}}));
  // Patch the uncompressed size in the central directory (offset 24 of the
  // "PK\1\2" record) from 3000 to 30.
  std::string bytes = lesen(zip);
  // Walks from record to record, stepping 4 bytes past each signature. Comparing with 3000 leaves
  // the folder entry "p/" alone, whose size is 0.
  for (std::size_t pos = bytes.find("PK\x01\x02"); pos != std::string::npos;
       pos = bytes.find("PK\x01\x02", pos + 4)) {
    std::uint32_t groesse = 0;
    // The field can lie at any address, so it is copied out and back instead of being read through
    // a pointer.
    std::memcpy(&groesse, bytes.data() + pos + 24, 4);
    if (groesse == 3000) {
      groesse = 30;
      std::memcpy(bytes.data() + pos + 24, &groesse, 4);
    }
  }
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
  // The declared 30 bytes fit the limit of 100, so opening succeeds; the real 3000 bytes pass it
  // while they are being inflated.
  auto a = Abbild::oeffnen(fd.get(), {.eintraege = 10, .bytes = 100});
  ASSERT_TRUE(a) << a.grund();
  auto r = a->auspacken("p", t.pfad() / "neu");
  ASSERT_FALSE(r);
  // A stopped unpacking must not leave a half-filled target behind.
  EXPECT_FALSE(std::filesystem::exists(t.pfad() / "neu"));
}
