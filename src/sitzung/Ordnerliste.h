#pragma once
// Folder listings for the helper (kind 50 → 51): the starting view (the
// user's standard folders and the mounted volumes) or one folder's entries,
// sorted as a file manager sorts them (ICU collator: case-insensitive,
// digit runs by value), folders first, hidden entries left out, capped.

#include <string>

#include "basis/Json.h"

namespace vok::Ordnerliste {

constexpr std::size_t maxOrdner = 1500;
constexpr std::size_t maxDateien = 3000;

// The answer object for the requested path ("" for the starting view);
// reads the file system, never fails (errors give the "fehler" form).
// `deutsch`: names of the standard folders; `fstab`: where the options
// that only fstab carries are read for the volumes.
json::Objekt antwort(const std::string& pfad, bool deutsch, const std::string& fstab = "/etc/fstab");

// The error form for a path (also used when no worker is free).
json::Objekt fehler(const std::string& pfad, const std::string& text);

// What the starting view lists as volumes, from a mount table in the format
// of /proc/self/mountinfo and the text of an fstab (whose options count for
// the mount point they name); "/" first. For tests.
struct Laufwerk {
  std::string name, pfad;
};
std::vector<Laufwerk> laufwerke(const std::string& mountinfo, const std::string& zuhause,
                                const std::string& fstab);

}  // namespace vok::Ordnerliste
