#pragma once
// An update image: a ZIP whose top level holds program folders laid out like
// the installed one ("vok-remote-<version>-Linux/" with bin/, the data files
// and Info.plist). Read with libzip from the descriptor the download was
// verified through; never unpacked as a whole.
//
// Opening refuses the archive when any entry could escape or surprise the
// folder it is unpacked into: an absolute path, an empty, "." or ".."
// component, a symbolic link, a device, pipe or socket, an encrypted entry,
// more entries or more declared bytes than the limits. Unpacking writes only
// regular files and folders, strips setuid, setgid and sticky bits, and
// counts the bytes really inflated against the limit.
//
// Owned by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Programmordner.h"
#include "basis/Ergebnis.h"
#include "basis/Zip.h"

namespace vok {

class Abbild {
 public:
  struct Grenzen {
    std::uint64_t eintraege = 20'000;
    std::uint64_t bytes = std::uint64_t{1} << 30;
  };
  // A top-level folder and what its Info.plist says (both none without one).
  struct Programm {
    std::string ordner;
    Programmordner::Info info;
  };

  // Reason words: "zip" (no readable archive), "pfad", "verweis", "geraet",
  // "verschluesselt", "anzahl", "groesse".
  static Ergebnis<Abbild> oeffnen(int fd, Grenzen grenzen);
  static Ergebnis<Abbild> oeffnen(int fd) { return oeffnen(fd, Grenzen{}); }

  const std::vector<Programm>& programme() const { return programme_; }

  // Unpacks top-level folder `ordner` into `ziel`, which must not exist yet.
  // On failure nothing is left at `ziel`. Reason words: "anlegen" (the
  // file system refused; errno text follows after ": "), "groesse", "zip".
  Ergebnis<bool> auspacken(const std::string& ordner, const std::filesystem::path& ziel) const;

 private:
  struct Eintrag {
    std::uint64_t index;
    std::string name;
    bool ordner;
    unsigned modus;  // permission bits only
  };

  ZipArchiv zip_;
  Grenzen grenzen_;
  std::vector<Eintrag> eintraege_;
  std::vector<Programm> programme_;
};

}  // namespace vok
