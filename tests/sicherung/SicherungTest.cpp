/*
 * Exports settings to a ZIP and imports them again, checking the archive with unzip and Python and
 * the result through the settings store. Stores, archives and the log share the fixture's
 * temporary folder, because XDG_DATA_HOME points there. After a successful import the tests open
 * the store anew, so they judge the file on disk and not the memory of the importing object.
 * Failures come from real system conditions: a file-size limit, a missing folder, a directory in
 * the way.
 */
#include "sicherung/Sicherung.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "TempOrdner.h"
#include "ZipBauer.h"
#include "app/Protokoll.h"
#include "app/Sprache.h"

using namespace vok;

namespace {

// Runs the command through the shell and returns its standard output only, so callers put paths in
// quotes. The exit status is dropped: a command that cannot run shows up as text that does not
// match.
std::string ausgabe(const std::string& befehl) {
  std::string s;
  if (std::FILE* p = ::popen(befehl.c_str(), "r")) {
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) s.append(b, n);
    ::pclose(p);
  }
  return s;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class SicherungTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the first log entry of a test. The messages compared below are German, so
    // the language is fixed as well and does not depend on the machine or on an earlier test.
    setenv("XDG_DATA_HOME", t.pfad().c_str(), 1);
    Sprache::setzeAktuell("de");
  }
  void TearDown() override {
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }
  // Waits before reading, otherwise an entry still on its way would be missed, and a check that an
  // entry is absent would pass for the wrong reason.
  std::string protokoll() {
    Protokoll::warten();
    return lesen(Protokoll::datei());
  }
  TempOrdner t;
};

// Fifteen entries, of which eight reach the archive: the first five and the three cloud keys. The
// seven between them, from passwort to com.apple.x, must be held back by the export.
const Wert::Woerterbuch einstellungen{
    {"server", "relais.example:47820"},
    {"erlauben", true},
    {"design", "dunkel"},
    {"updateTakt", 15},
    {"liste", Wert(Wert::Liste{1, "zwei"})},
    {"passwort", "geheim"},
    {"ersatzKennung", "123456789"},
    {"idVersuch", 3},
    {"bildschirmAngefragt", true},
    {"NSWindowFrame", "x"},
    {"AppleLanguages", "de"},
    {"com.apple.x", 1},
    {"cloudBasis", "https://cloud.example"},
    {"cloudAdresse", "https://cloud.example/api"},
    {"cloudInstanz", "i-1"},
};

}  // namespace

TEST_F(SicherungTest, RundreiseMitUnabhaengigenLesern) {
  auto speicher = Einstellungen::oeffnen(t.pfad() / "quelle", "dom");
  ASSERT_TRUE(speicher->uebernehmen(einstellungen));
  const auto zip = t.pfad() / "Sicherung mit Leerzeichen.zip";
  auto r = Sicherung::exportieren(*speicher, zip, "werkbank");
  ASSERT_TRUE(r.ok) << r.meldung;
  EXPECT_EQ(r.meldung, "Gesichert: Sicherung mit Leerzeichen.zip");
  EXPECT_NE(protokoll().find("Einstellungen exportiert: " + zip.string()), std::string::npos);

  // unzip: exactly the folder and its two files.
  const auto liste = ausgabe("unzip -Z1 '" + zip.string() + "'");
  // The folder is an entry of its own, which makes three entries for two files. The comparison is
  // exact, so order and spelling count too.
  EXPECT_EQ(liste,
            "VOK Remote macOS Client/\n"
            "VOK Remote macOS Client/einstellungen.plist\n"
            "VOK Remote macOS Client/vok-remote-sicherung.json\n");
  EXPECT_NE(ausgabe("unzip -l '" + zip.string() + "'").find("3 files"), std::string::npos);

  // Python's zipfile, plistlib and json read what we wrote.
  const std::string skript =
      "import json, plistlib, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "p = plistlib.loads(z.read('VOK Remote macOS Client/einstellungen.plist'))\n"
      "d = json.loads(z.read('VOK Remote macOS Client/vok-remote-sicherung.json'))\n"
      "print(sorted(p.keys()))\n"
      "print(p['server'], p['erlauben'], p['updateTakt'], p['liste'])\n"
      "print(d['programm'], '|', d['produkt'], '|', d['rechner'], '|', d['hinweis'])\n";
  std::ofstream(t.pfad() / "lesen.py") << skript;
  // One string checks both sides: the key list shows that the held-back keys are gone, and the
  // printed values show that types survive (True is a boolean, 15 a number, the list is mixed).
  EXPECT_EQ(
      ausgabe("python3 '" + (t.pfad() / "lesen.py").string() + "' '" + zip.string() + "'"),
      "['cloudAdresse', 'cloudBasis', 'cloudInstanz', 'design', 'erlauben', 'liste', 'server', "
      "'updateTakt']\n"
      "relais.example:47820 True 15 [1, 'zwei']\n"
      "VOK Remote macOS Client | vok-remote-macos-client | werkbank | Passwörter bleiben im Schlüsselbund "
      "und sind nicht enthalten.\n");

  // Import on another machine: the machine's own keys stay, the excluded ones are never taken.
  auto ziel = Einstellungen::oeffnen(t.pfad() / "ziel", "dom");
  // Three kinds of key: one that the archive must not touch, one that it overwrites, and one that
  // it does not know.
  ASSERT_TRUE(ziel->uebernehmen({{"passwort", "meins"}, {"design", "hell"}, {"eigen", 1}}));
  auto i = Sicherung::importieren(*ziel, zip);
  ASSERT_TRUE(i.ok) << i.meldung;
  EXPECT_EQ(i.meldung, "Importiert. VOK Remote macOS Client startet neu.");
  const auto neu = Einstellungen::oeffnen(t.pfad() / "ziel", "dom")->alle();
  // design goes from hell to dunkel, while passwort and eigen keep the target's values. The three
  // cloud keys are in the archive but must not arrive here.
  EXPECT_EQ(neu, (Wert::Woerterbuch{{"server", "relais.example:47820"},
                                    {"erlauben", true},
                                    {"design", "dunkel"},
                                    {"updateTakt", 15},
                                    {"liste", Wert(Wert::Liste{1, "zwei"})},
                                    {"passwort", "meins"},
                                    {"eigen", 1}}));
  // The count covers every entry of the file, the skipped cloud keys too.
  EXPECT_NE(protokoll().find("Einstellungen importiert aus Sicherung mit Leerzeichen.zip (8 Werte)"),
            std::string::npos);
}

TEST_F(SicherungTest, ExportErsetztAlteDateiNurWennErGelingt) {
  auto speicher = Einstellungen::oeffnen(t.pfad() / "quelle", "dom");
  ASSERT_TRUE(speicher->uebernehmen({{"design", std::string(20000, 'x')}}));
  const auto zip = t.pfad() / "b.zip";
  std::ofstream(zip) << "alte Sicherung";
  ASSERT_TRUE(Sicherung::exportieren(*speicher, zip, "").ok);
  EXPECT_NE(lesen(zip), "alte Sicherung");
  // The empty computer name passed to the export appears in the archive as "Mac".
  EXPECT_NE(ausgabe("unzip -p '" + zip.string() + "' 'VOK Remote macOS Client/vok-remote-sicherung.json'")
                .find("\"rechner\": \"Mac\""),
            std::string::npos);

  // A write that fails half way (a file-size limit stands in for a full
  // disk): the previous backup stays whole and no temporary file is left.
  std::ofstream(zip, std::ios::trunc) << "alte Sicherung";
  rlimit alt{};
  ::getrlimit(RLIMIT_FSIZE, &alt);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
  // that the export can handle.
  auto vorher = ::signal(SIGXFSZ, SIG_IGN);
  rlimit klein = alt;
  // Only the soft limit drops, so the old value can be restored without privileges. 100 bytes are
  // too few for any archive of this layout: the ZIP headers of the folder (30 + 24) and of the
  // plist (30 + 43) already take 127.
  klein.rlim_cur = 100;
  ::setrlimit(RLIMIT_FSIZE, &klein);
  auto r = Sicherung::exportieren(*speicher, zip, "");
  ::setrlimit(RLIMIT_FSIZE, &alt);
  ::signal(SIGXFSZ, vorher);
  // Checked only after limit and signal are back, since both hold for the whole process and would
  // also hit the log and the test output.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.meldung, "Export fehlgeschlagen.");
  EXPECT_EQ(lesen(zip), "alte Sicherung");
  // A temporary file left beside b.zip would be a fourth entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.pfad()), {}),
            3);  // quelle, b.zip, the log folder

  // Into a folder that does not exist.
  Sprache::setzeAktuell("en");
  // The message for the user follows the language just set, while the log entry below stays German
  // and carries the system's own error text.
  EXPECT_EQ(Sicherung::exportieren(*speicher, t.pfad() / "fehlt" / "b.zip", "").meldung, "Export failed.");
  EXPECT_NE(protokoll().find("Fehler: Export fehlgeschlagen (No such file or directory)"), std::string::npos);
}

TEST_F(SicherungTest, FremdeUndKaputteZipsWerdenAbgelehnt) {
  const std::string keine = "Diese ZIP enthält keine Einstellungen von VOK Remote macOS Client.";
  const std::string plistKopf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  struct Fall {
    const char* name;
    std::vector<test::ZipEintragTest> eintraege;
    bool ok;
  };
  // The plist is accepted at the top of the archive or in the program's own folder, but not in
  // another one. The oversized case is a well-formed dictionary with a 5 MB string, so its size is
  // the only reason left to refuse it.
  const std::vector<Fall> faelle{
      {"fremde ZIP", {{"bilder/urlaub.jpg", "jpeg"}, {"LIESMICH", "hallo"}}, false},
      {"Liste statt Woerterbuch",
       {{"VOK Remote macOS Client/einstellungen.plist",
         plistKopf + "<array><string>a</string></array></plist>"}},
       false},
      {"keine Property-List", {{"einstellungen.plist", "design=dunkel"}}, false},
      {"Einstellungen im falschen Ordner",
       {{"anders/einstellungen.plist", plistKopf + "<dict/></plist>"}},
       false},
      {"zu gross",
       {{"einstellungen.plist",
         plistKopf + "<dict><key>a</key><string>" + std::string(5 << 20, 'a') + "</string></dict></plist>"}},
       false},
      {"ohne Elternordner",
       {{"einstellungen.plist", plistKopf + "<dict><key>design</key><string>hell</string></dict></plist>"}},
       true},
  };
  for (const auto& f : faelle) {
    auto speicher = Einstellungen::oeffnen(t.pfad() / "ziel", "dom");
    // Every pass uses the same folder, so design is put back to a known value. Without this a case
    // could see what the one before it had imported.
    ASSERT_TRUE(speicher->uebernehmen({{"design", "dunkel"}}));
    const auto zip = t.pfad() / "f.zip";
    ASSERT_TRUE(test::zipSchreiben(zip, f.eintraege)) << f.name;
    auto r = Sicherung::importieren(*speicher, zip);
    EXPECT_EQ(r.ok, f.ok) << f.name;
    if (!f.ok) {
      EXPECT_EQ(r.meldung, keine) << f.name;
      // Opened anew: a refused archive must leave the stored file as it was.
      EXPECT_EQ(Einstellungen::oeffnen(t.pfad() / "ziel", "dom")->text("design"), "dunkel") << f.name;
    } else {
      EXPECT_EQ(Einstellungen::oeffnen(t.pfad() / "ziel", "dom")->text("design"), "hell") << f.name;
    }
  }
  auto speicher = Einstellungen::oeffnen(t.pfad() / "ziel", "dom");
  std::ofstream(t.pfad() / "text.zip") << "kein zip";
  EXPECT_EQ(Sicherung::importieren(*speicher, t.pfad() / "text.zip").meldung, keine);
  EXPECT_FALSE(Sicherung::importieren(*speicher, t.pfad() / "fehlt.zip").ok);
  EXPECT_FALSE(Sicherung::importieren(*speicher, t.pfad()).ok);
  ::mkfifo((t.pfad() / "fifo.zip").c_str(), 0600);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. An
  // import that does so would hang the test instead of failing it.
  EXPECT_FALSE(Sicherung::importieren(*speicher, t.pfad() / "fifo.zip").ok);
}

TEST_F(SicherungTest, ScheiterndesSpeichernIstEinFehler) {
  auto quelle = Einstellungen::oeffnen(t.pfad() / "quelle", "dom");
  ASSERT_TRUE(quelle->uebernehmen({{"design", "hell"}, {"server", "r.example"}}));
  ASSERT_TRUE(Sicherung::exportieren(*quelle, t.pfad() / "s.zip", "").ok);

  auto ziel = Einstellungen::oeffnen(t.pfad() / "ziel", "dom");
  // Has to come before the directory below is made, because this write needs the temporary file
  // too. A directory in the way stops even root, which missing permissions would not.
  ASSERT_TRUE(ziel->setzen("design", "dunkel"));
  // The store's temporary file cannot be made: the write fails.
  std::filesystem::create_directory(t.pfad() / "ziel" / "dom.plist.neu");
  auto r = Sicherung::importieren(*ziel, t.pfad() / "s.zip");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.meldung, "Die Einstellungen ließen sich nicht speichern.");
  // Asks the same object, not a new one: after a failed save its memory must not hold the imported
  // values either. server was not set before, so it must still be missing.
  EXPECT_EQ(ziel->text("design"), "dunkel");
  EXPECT_FALSE(ziel->text("server"));
  EXPECT_EQ(protokoll().find("Einstellungen importiert"), std::string::npos);
}
