/*
 * Checks the directory listing and the drive list against real temporary folders and hand-written
 * mount tables. Most tests fill a folder, ask for the JSON reply and compare its entries by
 * position, so order matters as much as content. The drive test passes its tables as plain text,
 * whereas the starting-view test reads the machine's own mounts and varies only the fstab.
 */
#include "sitzung/Ordnerliste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "TempOrdner.h"

namespace vok {
namespace {

namespace fs = std::filesystem;

// Keeps the reply's order, so comparing the result checks sorting and completeness at once.
std::vector<std::string> namen(const json::Objekt& a) {
  std::vector<std::string> n;
  for (const auto& e : a["eintraege"]) n.push_back(e["n"].get<std::string>());
  return n;
}

TEST(Ordnerliste, SortiertVersteckt) {
  TempOrdner t;
  const auto p = t.pfad().string();
  // The dot names here and among the files are absent from the expected list, so with these
  // arguments they must be left out.
  for (const char* d : {"b-ordner", "A-ordner", "Ordner 10", "Ordner 9", ".git"})
    fs::create_directories(t.pfad() / d);
  for (const char* f : {"datei 10.txt", "Datei 2.txt", "zebra", "Äpfel", "apfel", ".profil"})
    std::ofstream(t.pfad() / f) << "123";
  fs::create_symlink(t.pfad() / "A-ordner", t.pfad() / "verweis");
  // The target is never created, so the link dangles; it must still appear among the files.
  fs::create_symlink(t.pfad() / "fehlt", t.pfad() / "kaputt");
  const auto a = Ordnerliste::antwort(p, true);
  EXPECT_EQ(a["pfad"], p);
  EXPECT_EQ(a["eltern"], t.pfad().parent_path().string());
  EXPECT_FALSE(a.contains("fehler"));
  // Folders first (a link to a folder is one), then files; case and digit
  // runs as a person reads them.
  EXPECT_EQ(namen(a),
            (std::vector<std::string>{"A-ordner", "b-ordner", "Ordner 9", "Ordner 10", "verweis", "apfel",
                                      "Äpfel", "Datei 2.txt", "datei 10.txt", "kaputt", "zebra"}));
  const auto& e = a["eintraege"];
  // Indexes follow the sorted list above: 0 to 4 are folders, 5 is "apfel" with its three bytes, 9
  // is "kaputt".
  EXPECT_EQ(e[0]["o"], true);
  EXPECT_FALSE(e[0].contains("g"));
  EXPECT_EQ(e[5]["o"], false);
  EXPECT_EQ(e[5]["g"], 3);
  EXPECT_EQ(e[5]["p"], p + "/apfel");
  EXPECT_EQ(e[9]["g"], 0);  // a broken link: a file without size or date
  EXPECT_EQ(e[9]["d"], "");
}

TEST(Ordnerliste, ObergrenzenNachDemSortieren) {
  TempOrdner t;
  // Both counts exceed the limits, and creation order says nothing about the order the file system
  // returns. Cutting before sorting could lose "o0" or "o1499"; plain character order would put
  // "o10" before "o2" and end elsewhere.
  for (int i = 0; i < 2000; ++i) fs::create_directory(t.pfad() / ("o" + std::to_string(i)));
  for (int i = 0; i < 3005; ++i) std::ofstream(t.pfad() / ("f" + std::to_string(i)));
  const auto a = Ordnerliste::antwort(t.pfad().string() + "/", false);
  const auto n = namen(a);
  // Must stop the test on a mismatch, since the indexes below rely on this size.
  ASSERT_EQ(n.size(), Ordnerliste::maxOrdner + Ordnerliste::maxDateien);
  EXPECT_EQ(n.front(), "o0");
  EXPECT_EQ(n[Ordnerliste::maxOrdner - 1], "o1499");
  EXPECT_EQ(n[Ordnerliste::maxOrdner], "f0");
  EXPECT_EQ(n.back(), "f2999");
  // The request ended in a slash; the entry's path must not contain two.
  EXPECT_EQ(a["eintraege"][0]["p"], t.pfad().string() + "/o0");
}

TEST(Ordnerliste, ElternUndFehler) {
  TempOrdner t;
  std::ofstream(t.pfad() / "datei");
  // Path, expected parent, whether an error is expected. The root's parent is JSON null. "/tmp/"
  // must give "/", although parent_path() of that spelling is "/tmp". A file or a missing path
  // still names its parent.
  const std::tuple<std::string, json::Objekt, bool> faelle[] = {
      {"/", nullptr, false},
      {"/tmp", "/", false},
      {"/tmp/", "/", false},
      {(t.pfad() / "datei").string(), t.pfad().string(), true},
      {(t.pfad() / "fehlt").string(), t.pfad().string(), true},
  };
  for (const auto& [pfad, eltern, fehler] : faelle) {
    const auto a = Ordnerliste::antwort(pfad, true);
    // The path comes back exactly as asked, trailing slash included.
    EXPECT_EQ(a["pfad"], pfad);
    EXPECT_EQ(a["eltern"], eltern) << pfad;
    EXPECT_EQ(a.contains("fehler"), fehler) << pfad;
    if (fehler) {
      EXPECT_TRUE(a["eintraege"].empty());
    }
  }
}

TEST(Ordnerliste, Laufwerke) {
  // In each row the fifth field is the mount point, and \040 stands for a space. The optional
  // "shared:1" shifts the fields behind it, so the type is found only after the lone dash.
  // "x-gvfs-shown" must not count as "x-gvfs-show", and the last row is too short to parse.
  const std::string info =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
      "25 22 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "26 22 8:17 / /media/anna/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
      "27 22 8:33 / /run/media/anna/Daten rw - ext4 /dev/sdc1 rw\n"
      "28 22 0:40 / /home/anna/Stick rw - tmpfs vok rw\n"
      "29 22 0:41 / /home/anna/.cache/x rw - fuse x rw\n"
      "30 22 8:49 / /mnt/sicherung rw - ext4 /dev/sdd1 rw\n"
      "31 22 8:50 / /mnt/gezeigt rw - ext4 /dev/sdd2 rw,x-gvfs-show\n"
      "32 22 8:51 / /media/versteckt rw - ext4 /dev/sdd3 rw,x-gvfs-hide\n"
      "33 22 8:52 / /mnt/fstab\\040zeigt rw - ext4 /dev/sdd4 rw\n"
      "34 22 8:53 / /run/media/anna/fstab-versteckt rw - vfat /dev/sde1 rw\n"
      "35 22 8:54 / /mnt/aehnlich rw - ext4 /dev/sdd5 rw,x-gvfs-shown\n"
      "36 22 8:55 / /mnt/kommentar rw - ext4 /dev/sdd6 rw\n"
      "kaputt\n";
  // The kernel's table lacks fstab-only options: they come from fstab for
  // the same mount point (escaped, with or without a trailing slash).
  const std::string fstab =
      "# /mnt/kommentar ext4 x-gvfs-show\n"
      "\n"
      "UUID=1234 /mnt/fstab\\040zeigt ext4 defaults,x-gvfs-show 0 2\n"
      "/dev/sde1\t/run/media/anna/fstab-versteckt/ vfat noauto,x-gvfs-hide 0 0\n"
      "/dev/sdx9 /mnt/nicht-eingehaengt ext4 x-gvfs-show 0 0\n"
      "/dev/sdd1 /mnt/sicherung\n";
  std::vector<std::string> pfade;
  // Results keep the table's order. The fstab only adds options to mounted rows:
  // "nicht-eingehaengt" stays out, the commented-out line has no effect, and the line with two
  // fields leaves "sicherung" hidden.
  for (const auto& l : Ordnerliste::laufwerke(info, "/home/anna", fstab))
    pfade.push_back(l.name + "=" + l.pfad);
  EXPECT_EQ(pfade, (std::vector<std::string>{"/=/", "USB STICK=/media/anna/USB STICK",
                                             "Daten=/run/media/anna/Daten", "Stick=/home/anna/Stick",
                                             "gezeigt=/mnt/gezeigt", "fstab zeigt=/mnt/fstab zeigt"}));
}

// The starting view reads the fstab it is given, next to the real mount table.
TEST(Ordnerliste, StartansichtLiestFstab) {
  TempOrdner t;
  const auto fstab = t.pfad() / "fstab";
  const auto laufwerke = [&] {
    std::vector<std::string> p;
    // The empty path asks for the starting view; each call of the lambda builds it anew, so a
    // changed fstab shows.
    const auto a = Ordnerliste::antwort("", true, fstab.string());
    for (const auto& e : a["eintraege"])
      if (e["s"] == "laufwerk") p.push_back(e["p"].get<std::string>());
    return p;
  };
  // The fstab does not exist yet, and the root must be listed all the same.
  const auto ohne = laufwerke();
  ASSERT_FALSE(ohne.empty());
  EXPECT_EQ(ohne.front(), "/");
  EXPECT_EQ(std::count(ohne.begin(), ohne.end(), "/proc"), 0);
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // next call reads it.
  std::ofstream(fstab) << "proc /proc proc defaults,x-gvfs-show 0 0\n";
  const auto mit = laufwerke();
  // Needs /proc in the machine's mount table, since an fstab line alone adds no drive.
  EXPECT_EQ(std::count(mit.begin(), mit.end(), "/proc"), 1);
}

}  // namespace
}  // namespace vok
