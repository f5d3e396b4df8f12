// Files both ways against a helper connection on a socket pair, and the
// rules for names in the receive folder.

#include "sitzung/Dateien.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "TempOrdner.h"
#include "app/Protokoll.h"
#include "basis/Json.h"
#include "sitzung/FreierName.h"

namespace vok {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the part reports, the way the service's list would hold it.
class Liste : public SitzungsDienst {
 public:
  // The tests here do not look at these reports.
  void chatEmpfangen(std::string) override {}
  void helferSpricht(bool) override {}
  void schwarzbildErkannt() override {}
  void fensterBefehl(std::string) override {}
  // Replaces the whole entry, so a number used again starts afresh. The state it brings is not
  // added to zustaende, which records only the changes reported through fortschritt.
  void uebertragung(Uebertragung u) override {
    std::lock_guard l(sperre);
    eintraege[u.id] = u;
    signal.notify_all();
  }
  // A negative fertig leaves the byte count as it is, and a missing zustand leaves the state.
  // Reports for an unknown id are dropped, so they cannot create an entry.
  void fortschritt(const std::string& id, std::int64_t fertig, std::optional<std::string> zustand) override {
    std::lock_guard l(sperre);
    auto it = eintraege.find(id);
    if (it == eintraege.end()) return;
    if (fertig >= 0) it->second.fertig = fertig;
    if (zustand) {
      it->second.zustand = *zustand;
      zustaende[id].push_back(*zustand);
    }
    signal.notify_all();
  }
  // The entry once it has left "laeuft".
  std::optional<Uebertragung> ende(const std::string& id, std::chrono::milliseconds zeit = 10s) {
    // The wait gives up the lock while it sleeps, so the reporting threads can get in. After a
    // timeout the condition is tested once more, and a transfer still running gives nullopt, which
    // callers must check for.
    std::unique_lock l(sperre);
    signal.wait_for(l, zeit, [&] { return eintraege.contains(id) && eintraege[id].zustand != "laeuft"; });
    if (!eintraege.contains(id) || eintraege[id].zustand == "laeuft") return std::nullopt;
    return eintraege[id];
  }
  // Does not wait, which suits checks that no entry was made.
  std::optional<Uebertragung> eintrag(const std::string& id) {
    std::lock_guard l(sperre);
    if (!eintraege.contains(id)) return std::nullopt;
    return eintraege[id];
  }
  // Guards both maps, as reports come from the transfer threads while the test thread reads.
  std::mutex sperre;
  std::condition_variable signal;
  std::map<std::string, Uebertragung> eintraege;
  std::map<std::string, std::vector<std::string>> zustaende;
};

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void schreiben(const fs::path& p, const std::string& inhalt) {
  std::ofstream(p, std::ios::binary) << inhalt;
}

// Content that can be checked byte for byte without storing it: byte 7 is (917 + 1) & 0xFF = 150.
// The i / 7 part keeps the pattern from repeating every 256 bytes (byte 0 is 0, byte 256 is 36),
// so a block shifted by that much is noticed.
std::string muster(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Sorted because a directory is listed in no fixed order. Hidden files are included, which lets
// the tests find leftovers.
std::vector<std::string> namen(const fs::path& ordner) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(ordner)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// The part under test writes to host, and the tests read the other end through helfer. The
// incoming direction skips the socket: tests call anfang, teil and ende directly, as if the
// records had just been received. Each test calls bauen first, since the limits differ.
class DateienTest : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.pfad().c_str(), 1);
    int paar[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar), 0);
    auto a = std::make_shared<Kanal>(Fd(paar[0]));
    auto b = std::make_shared<Kanal>(Fd(paar[1]));
    ASSERT_TRUE(a->starten(std::chrono::seconds(1)) && b->starten(std::chrono::seconds(1)));
    host = std::make_shared<Verbindung>(a, false);
    helfer = std::make_shared<Verbindung>(b, false);
    // Only the path is set. The folder is not created here, so most tests also show that receiving
    // a file creates it.
    empfang = tmp.pfad() / "Downloads" / "VOK Remote";
  }
  void TearDown() override {
    // Goes first, while the connections it uses still exist, and before the wait for the log, so
    // that entries made while it shuts down are covered.
    dateien.reset();
    helfer->schliessen();
    host->schliessen();
    Protokoll::warten();
    unsetenv("XDG_DATA_HOME");
  }
  void bauen(Dateien::Grenzen g = {}) {
    dateien = std::make_unique<Dateien>(host, liste, empfang.string(), echteUhr(), g);
  }
  // The helper sends a whole file as `nr`, in chunks of `stueck` bytes.
  void helferSendet(std::uint32_t nr, const std::string& name, const std::string& inhalt,
                    std::size_t stueck = 100'000) {
    dateien->anfang(json::daten({{"nr", nr}, {"name", name}, {"groesse", inhalt.size()}, {"art", nullptr}}));
    // An empty file makes no pass here and consists of start and end only. 700'000 bytes in the
    // default size make seven chunks.
    for (std::size_t i = 0; i < inhalt.size(); i += stueck) {
      const auto t = inhalt.substr(i, stueck);
      dateien->teil(nr, reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    }
    dateien->ende(json::daten({{"nr", nr}}));
  }
  void teil(std::uint32_t nr, const std::string& t) {
    dateien->teil(nr, reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  }
  // Records reaching the helper until one of `bis` (or nothing for 2 s).
  std::vector<Nachricht> beimHelfer(std::function<bool(const Nachricht&)> bis) {
    // Returns the records read, with the matching one last. The two seconds apply to each read
    // anew. If they run out, the last record is some other one or there is none, so callers test
    // for empty and look at the kind.
    std::vector<Nachricht> alle;
    while (auto n = helfer->lesen(2s)) {
      alle.push_back(*n);
      if (bis(*n)) break;
    }
    return alle;
  }
  std::string log() {
    Protokoll::warten();
    return lesen(Protokoll::datei());
  }

  // Declared first and so destroyed last, after the part that still works in this folder.
  TempOrdner tmp;
  fs::path empfang;
  std::shared_ptr<Liste> liste = std::make_shared<Liste>();
  std::shared_ptr<Verbindung> host, helfer;
  std::unique_ptr<Dateien> dateien;
};

TEST(FreierName, BereinigtUndKandidaten) {
  // Only what follows the last slash counts; if that is empty, "." or "..", the name becomes
  // Datei. Colons and control characters turn into underscores. The entry with the zero byte needs
  // its length given, or the string would end after "n".
  const std::pair<std::string, std::string> faelle[] = {
      {"a/b:c.txt", "b_c.txt"},
      {"", "Datei"},
      {".", "Datei"},
      {"..", "Datei"},
      {"x/..", "Datei"},
      {"ende/", "Datei"},
      {"zeile\nneu", "zeile_neu"},
      {std::string("n\0l", 3), "n_l"},
      {".profil", ".profil"},
      {"bericht.pdf", "bericht.pdf"},
  };
  for (const auto& [ein, aus] : faelle) EXPECT_EQ(freierName::bereinigt(ein), aus) << ein;

  // The number goes before the last extension only, and a leading dot does not begin an extension.
  EXPECT_EQ(freierName::kandidat("bericht.pdf", 3), "bericht (3).pdf");
  EXPECT_EQ(freierName::kandidat("notizen", 2), "notizen (2)");
  EXPECT_EQ(freierName::kandidat("archiv.tar.gz", 2), "archiv.tar (2).gz");
  EXPECT_EQ(freierName::kandidat(".profil", 2), ".profil (2)");

  // Long names fit the file system, keep the extension and whole characters.
  std::string lang;
  // 200 characters of two bytes each plus ".txt" make 404 bytes, too long for a file name, so the
  // cut falls among two-byte characters.
  for (int i = 0; i < 200; ++i) lang += "ä";
  lang += ".txt";
  const auto sauber = freierName::bereinigt(lang);
  EXPECT_LE(sauber.size(), freierName::laengste);
  EXPECT_TRUE(sauber.ends_with(".txt"));
  EXPECT_EQ(sauber.substr(0, 2), "ä");
  // A longer number needs more room, " (99999)" eight bytes against four for " (2)", and the name
  // has to give way, not the extension.
  for (int n : {1, 2, 99999}) {
    const auto k = freierName::kandidat(sauber, n);
    EXPECT_LE(k.size(), freierName::laengste) << n;
    EXPECT_TRUE(k.ends_with(".txt"));
    // "ä" is C3 A4 in UTF-8, so a C3 right before the dot is half a character.
    EXPECT_EQ(k.find("\xC3."), std::string::npos) << "a character was split";
  }
  // Bytes that are no UTF-8 are cut where they are, never to nothing.
  EXPECT_EQ(freierName::bereinigt("\xED\xBD" + std::string(300, '\x85')).size(), freierName::laengste);
  // A long "extension" is part of the name, in every candidate.
  const auto punkt = freierName::bereinigt("a." + std::string(300, 'x'));
  EXPECT_EQ(punkt.size(), freierName::laengste);
  EXPECT_EQ(freierName::kandidat(punkt, 2).size(), freierName::laengste);
  // With no extension to keep, the number stands at the very end, and the name is shortened by
  // just as much as the number needs.
  EXPECT_TRUE(freierName::kandidat(punkt, 2).ends_with(" (2)"));
}

TEST_F(DateienTest, EmpfangUnterFreienNamen) {
  bauen();
  fs::create_directories(empfang);
  schreiben(empfang / "bericht.pdf", "alt");
  schreiben(empfang / "bericht (2).pdf", "alt");
  // A link in the way is never followed: the name counts as taken.
  schreiben(tmp.pfad() / "draussen", "unberuehrt");
  fs::create_symlink(tmp.pfad() / "draussen", empfang / "link.txt");

  const std::string gross = muster(700'000);
  helferSendet(1, "bericht.pdf", "neu");
  // Same name twice in a row. The first must get "notizen" and the second "notizen (2)" whichever
  // writer finishes first, so a name has to be taken when the file starts.
  helferSendet(2, "notizen", "");
  helferSendet(3, "notizen", gross);
  helferSendet(4, "a/b:c.txt", "x");
  helferSendet(5, "link.txt", "y");
  // A start without a name is accepted and gets the fallback name.
  dateien->anfang(json::daten({{"nr", 6}, {"groesse", 1}}));
  teil(6, "z");
  dateien->ende(json::daten({{"nr", 6}}));
  // Each file is written on its own thread; its end comes behind its data.
  for (int nr = 1; nr <= 6; ++nr) {
    const auto e = liste->ende("ein-" + std::to_string(nr));
    ASSERT_TRUE(e) << nr;
    EXPECT_EQ(e->zustand, "fertig") << nr;
  }

  EXPECT_EQ(lesen(empfang / "bericht (3).pdf"), "neu");
  EXPECT_EQ(lesen(empfang / "notizen"), "");
  EXPECT_EQ(lesen(empfang / "notizen (2)"), gross);
  EXPECT_EQ(lesen(empfang / "b_c.txt"), "x");
  EXPECT_EQ(lesen(empfang / "link (2).txt"), "y");
  EXPECT_EQ(lesen(empfang / "Datei"), "z");
  EXPECT_EQ(lesen(tmp.pfad() / "draussen"), "unberuehrt");
  EXPECT_EQ(namen(empfang),
            (std::vector<std::string>{"Datei", "b_c.txt", "bericht (2).pdf", "bericht (3).pdf", "bericht.pdf",
                                      "link (2).txt", "link.txt", "notizen", "notizen (2)"}));
  const auto e = liste->ende("ein-3");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->zustand, "fertig");
  EXPECT_EQ(e->fertig, 700'000);
  // The entry shows the name the file got on disk, not the one the helper announced.
  EXPECT_EQ(e->name, "notizen (2)");
  EXPECT_TRUE(e->eingehend);
  EXPECT_EQ(e->ziel, (empfang / "notizen (2)").string());
  EXPECT_NE(log().find("Datei empfangen: " + (empfang / "notizen (2)").string()), std::string::npos);
}

TEST_F(DateienTest, HalbeDateiSiehtNieFertigAus) {
  bauen();
  dateien->anfang(json::daten({{"nr", 7}, {"name", "teil.bin"}, {"groesse", 10}}));
  teil(7, "12345");
  // While it runs the final name is an empty placeholder; the data is hidden.
  const auto alle = namen(empfang);
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[0].substr(0, 13), ".vok-empfang-");
  const auto bis = std::chrono::steady_clock::now() + 10s;
  // The data is written on another thread, so the size is polled. The time limit only ends the
  // loop; the check below decides.
  while (fs::file_size(empfang / alle[0]) < 5u && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fs::file_size(empfang / alle[0]), 5u);
  EXPECT_EQ(fs::file_size(empfang / "teil.bin"), 0u);
}

// Each way an incoming file ends early leaves nothing behind and says why.
TEST_F(DateienTest, AbbruchFehlerUndSitzungsendeRaeumenAuf) {
  bauen();
  struct Fall {
    const char* was;
    // Ends the transfer that the loop has started as number 1, with 5 of 10 bytes received.
    std::function<void(DateienTest&)> tun;
    const char* zustand;
    // Whether a dateiAbbruch has to reach the helper. It does when this side stops the file, but
    // not when the helper itself ended or replaced it, nor at the end of the session.
    bool meldetHelfer;
  };
  const Fall faelle[] = {
      {"zu wenig bei 54",
       [](DateienTest& t) {
         t.dateien->ende(json::daten({{"nr", 1}}));
       },
       "fehler", true},
      {"mehr als angekündigt", [](DateienTest& t) { t.teil(1, muster(20)); }, "fehler", true},
      {"56 vom Helfer",
       [](DateienTest& t) {
         t.dateien->abbruchVomHelfer(json::daten({{"nr", 1}}));
       },
       "abgebrochen", false},
      {"Abbruch am Rechner", [](DateienTest& t) { t.dateien->abbrechen(1, true); }, "abgebrochen", true},
      {"zweites 52",
       [](DateienTest& t) {
         // A new start under a running number drops the old file, and the new one must still
         // complete.
         t.dateien->anfang(json::daten({{"nr", 1}, {"name", "zweite"}, {"groesse", 1}}));
         t.teil(1, "2");
         t.dateien->ende(json::daten({{"nr", 1}}));
       },
       "abgebrochen", false},
      {"Sitzungsende", [](DateienTest& t) { t.dateien->aufraeumen(); }, "abgebrochen", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    // Every case uses number 1, so states from the case before would otherwise come first.
    liste->zustaende.clear();
    dateien->anfang(json::daten({{"nr", 1}, {"name", "halb.bin"}, {"groesse", 10}}));
    teil(1, "12345");
    f.tun(*this);
    ASSERT_TRUE(liste->ende("ein-1"));
    // The first state, not the last: in the case "zweites 52" the dropped file reports
    // abgebrochen, and the new one then reports its own end under the same id.
    EXPECT_EQ(liste->zustaende["ein-1"].front(), f.zustand);
    std::vector<std::string> erwartet;
    if (std::string(f.was) == "zweites 52") erwartet = {"zweite"};
    EXPECT_EQ(namen(empfang), erwartet);
    // Chunks after the end are dropped, nothing is written.
    teil(1, "6");
    EXPECT_EQ(namen(empfang), erwartet);
    // A marker behind whatever the part sent (a read that times out would close).
    ASSERT_TRUE(host->senden(Art::pong, {}));
    bool abbruch = false;
    // Records arrive in order, so a cancel sent by the part lies before the marker. Reading up to
    // the marker also empties the connection for the next case.
    while (auto n = helfer->lesen(5s)) {
      if (n->art == Art::pong) break;
      abbruch = abbruch || n->art == Art::dateiAbbruch;
    }
    EXPECT_EQ(abbruch, f.meldetHelfer);
    for (const auto& n : erwartet) fs::remove(empfang / n);
    // aufraeumen has run on this instance, so the loop stops. New cases belong before this one in
    // the table.
    if (std::string(f.was) == "Sitzungsende") break;
  }
  EXPECT_NE(log().find("Fehler: Datei halb.bin nicht empfangen: 5 statt 10 Bytes"), std::string::npos);
}

TEST_F(DateienTest, SchreibfehlerWirdFehler) {
  bauen();
  // Writes past the limit fail with EFBIG, like a full disk.
  struct sigaction alt {
  }, ignorieren{};
  // Without this the signal would end the test process before the write could return its error.
  ignorieren.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignorieren, &alt);
  rlimit vorher{};
  ::getrlimit(RLIMIT_FSIZE, &vorher);
  rlimit grenze = vorher;
  // 300'000 bytes arrive in chunks of 50'000: four fill the limit exactly, and the fifth fails.
  grenze.rlim_cur = 200'000;
  ::setrlimit(RLIMIT_FSIZE, &grenze);
  helferSendet(9, "voll.bin", muster(300'000), 50'000);
  // The limit may be lifted only after the transfer has ended. The writer runs on its own thread
  // and could otherwise still write everything.
  const auto e = liste->ende("ein-9");
  ::setrlimit(RLIMIT_FSIZE, &vorher);
  ::sigaction(SIGXFSZ, &alt, nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->zustand, "fehler");
  // Neither the hidden file nor the empty placeholder may stay.
  EXPECT_TRUE(namen(empfang).empty());
  const auto n = beimHelfer([](const Nachricht& m) { return m.art == Art::dateiAbbruch; });
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back().art, Art::dateiAbbruch);
  EXPECT_EQ(json::objekt(n.back().inhalt)["nr"], 9);
  EXPECT_NE(log().find("Fehler: Datei voll.bin nicht empfangen: File too large"), std::string::npos);
}

TEST_F(DateienTest, ZuVieleGleichzeitigWerdenAbgelehnt) {
  // The first limit is for files sent at once, the second for files received at once. None of the
  // three is ended, so the third start finds both places taken.
  bauen({4, 2});
  for (std::uint32_t nr = 1; nr <= 3; ++nr)
    dateien->anfang(json::daten({{"nr", nr}, {"name", "f" + std::to_string(nr)}, {"groesse", 1}}));
  const auto n = beimHelfer([](const Nachricht& m) { return m.art == Art::dateiAbbruch; });
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(json::objekt(n.back().inhalt)["nr"], 3);
  EXPECT_EQ(namen(empfang).size(), 4u);  // two placeholders, two hidden files
  // A refused file does not appear in the list at all.
  EXPECT_FALSE(liste->eintrag("ein-3"));
}

TEST_F(DateienTest, SendenInReihenfolgeUndGeprueft) {
  bauen({2, 8});
  // Sizes around the chunk limit: nothing, one byte, exactly one chunk, three chunks and a rest of
  // five bytes, and something in between. They are sent as numbers 1 to 5 in this order.
  const std::pair<std::string, std::size_t> groessen[] = {{"leer", 0},
                                                          {"eins", 1},
                                                          {"genau", Dateien::stueck},
                                                          {"mehr", 3 * Dateien::stueck + 5},
                                                          {"mittel", 12345}};
  std::map<std::int64_t, std::string> erwartet;
  for (const auto& [name, groesse] : groessen) {
    schreiben(tmp.pfad() / name, muster(groesse));
    erwartet[dateien->senden((tmp.pfad() / name).string())] = muster(groesse);
  }
  std::map<std::int64_t, std::string> angekommen;
  std::map<std::int64_t, int> stuecke;
  std::map<std::int64_t, std::string> teile;
  std::set<std::int64_t> offen;
  // Two files are sent at once and their records may mix, so chunks are gathered by number.
  while (angekommen.size() < erwartet.size()) {
    auto n = helfer->lesen(5s);
    ASSERT_TRUE(n);
    if (n->art == Art::dateiAnfang) {
      const auto o = json::objekt(n->inhalt);
      offen.insert(o["nr"].get<std::int64_t>());
      EXPECT_TRUE(o["art"].is_null());
    } else if (n->art == Art::dateiTeil) {
      // A chunk begins with its file number in four bytes, lowest first: 04 00 00 00 is file 4.
      // The data starts at byte 4.
      const std::int64_t nr = n->inhalt[0] | n->inhalt[1] << 8 | n->inhalt[2] << 16 | n->inhalt[3] << 24;
      ASSERT_TRUE(offen.contains(nr));
      ++stuecke[nr];
      teile[nr].append(n->inhalt.begin() + 4, n->inhalt.end());
    } else if (n->art == Art::dateiEnde) {
      const auto nr = json::objekt(n->inhalt)["nr"].get<std::int64_t>();
      // erase returns 0 for a number that is not open, so an end without a start, or a second end,
      // fails here.
      ASSERT_TRUE(offen.erase(nr));
      angekommen[nr] = teile[nr];
    }
  }
  EXPECT_EQ(angekommen, erwartet);
  // The empty file has no chunk, and a file of exactly one chunk is not followed by an empty one.
  // Three chunks and five bytes make four.
  EXPECT_EQ(stuecke[1], 0);
  EXPECT_EQ(stuecke[3], 1);
  EXPECT_EQ(stuecke[4], 4);
  for (std::int64_t nr = 1; nr <= 5; ++nr) {
    const auto e = liste->ende("aus-" + std::to_string(nr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->zustand, "fertig");
    EXPECT_EQ(e->fertig, static_cast<std::int64_t>(erwartet[nr].size()));
    EXPECT_FALSE(e->eingehend);
  }
}

TEST_F(DateienTest, HoechstensZweiGleichzeitigDerRestWartet) {
  bauen({2, 8});
  // Large enough that the connection cannot take in a whole file while nobody reads.
  schreiben(tmp.pfad() / "gross", muster(40 * Dateien::stueck));
  for (int i = 0; i < 5; ++i) dateien->senden((tmp.pfad() / "gross").string());
  // The helper does not read: two senders block on the connection, the
  // other three files wait without a thread or an entry.
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard l(liste->sperre);
    EXPECT_EQ(liste->eintraege.size(), 2u);
  }
  // Reading makes room again: a sender that finishes lets the next waiting file start, until five
  // ends have come.
  int enden = 0;
  while (enden < 5) {
    auto n = helfer->lesen(5s);
    ASSERT_TRUE(n);
    enden += n->art == Art::dateiEnde ? 1 : 0;
  }
  for (int nr = 1; nr <= 5; ++nr) EXPECT_EQ(liste->ende("aus-" + std::to_string(nr))->zustand, "fertig");
}

TEST_F(DateienTest, NurGewoehnlicheDateienWerdenGesendet) {
  bauen();
  const auto fifo = tmp.pfad() / "rohr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pipe without a writer would block on opening, /dev/zero has no end, and then come a folder
  // and a missing file. Each must be refused without hanging.
  for (const std::string& pfad :
       {fifo.string(), std::string("/dev/zero"), tmp.pfad().string(), (tmp.pfad() / "fehlt").string()}) {
    SCOPED_TRACE(pfad);
    const auto nr = dateien->senden(pfad);
    const auto n = helfer->lesen(5s);
    ASSERT_TRUE(n);
    // The helper learns of it through a chat message that ends in the file name. senden still
    // returns a number, but no entry exists for it.
    EXPECT_EQ(n->art, Art::chat);
    EXPECT_TRUE(textAus(n->inhalt).ends_with(fs::path(pfad).filename().string()));
    EXPECT_FALSE(liste->eintrag("aus-" + std::to_string(nr)));
  }
}

// Incoming and outgoing numbers overlap; the host user's cancel names its
// direction, the helper's kind 56 stops what runs under the number.
TEST_F(DateienTest, AbbruchNachRichtung) {
  bauen();
  const std::string inhalt = muster(40 * Dateien::stueck);
  schreiben(tmp.pfad() / "gross", inhalt);
  dateien->anfang(json::daten({{"nr", 1}, {"name", "rein"}, {"groesse", 10}}));
  // Outgoing numbers start at 1 on their own, so this file shares its number with the incoming one
  // above. true in the cancel below means the incoming direction.
  ASSERT_EQ(dateien->senden((tmp.pfad() / "gross").string()), 1);
  dateien->abbrechen(1, true);
  EXPECT_EQ(liste->ende("ein-1")->zustand, "abgebrochen");
  // The outgoing file 1 goes on to its end.
  std::string daten;
  bool ende = false;
  while (auto n = helfer->lesen(5s)) {
    if (n->art == Art::dateiTeil) daten.append(n->inhalt.begin() + 4, n->inhalt.end());
    if (n->art == Art::dateiEnde) {
      ende = true;
      break;
    }
  }
  EXPECT_TRUE(ende);
  EXPECT_EQ(daten, inhalt);
  EXPECT_EQ(liste->ende("aus-1")->zustand, "fertig");

  // The helper cancels outgoing file 2 mid-way: no end follows.
  ASSERT_EQ(dateien->senden((tmp.pfad() / "gross").string()), 2);
  int stuecke = 0;
  bool abgebrochen = false;
  // Reads until nothing has come for a second, since no record marks the end of a cancelled file.
  while (auto n = helfer->lesen(1s)) {
    ASSERT_NE(n->art, Art::dateiEnde);
    if (n->art == Art::dateiTeil && ++stuecke == 2 && !abgebrochen) {
      dateien->abbruchVomHelfer(json::daten({{"nr", 2}}));
      abgebrochen = true;
    }
  }
  // Chunks already on their way may still arrive after the cancel, so the exact count is open. It
  // only has to stay below the whole file.
  EXPECT_LT(stuecke, 40);
  EXPECT_EQ(liste->ende("aus-2")->zustand, "abgebrochen");
}

TEST_F(DateienTest, SitzungsendeBeendetSender) {
  bauen();
  schreiben(tmp.pfad() / "gross", muster(40 * Dateien::stueck));
  dateien->senden((tmp.pfad() / "gross").string());
  // One record received proves that the sender is running before the connection is closed.
  ASSERT_TRUE(helfer->lesen(5s));
  // The helper reads no more: the sender waits for room until the connection closes.
  host->schliessen();
  // Called after the connection has closed, so the sender has failed on it and reports fehler. In
  // the session-end case above aufraeumen alone stops a transfer, and the state is abgebrochen.
  dateien->aufraeumen();
  EXPECT_EQ(liste->ende("aus-1")->zustand, "fehler");
}

}  // namespace
}  // namespace vok
