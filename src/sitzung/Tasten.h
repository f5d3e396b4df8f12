#pragma once
// Key tables: the helper's Windows virtual-key codes (German layout) to the
// reference key codes of `mac`, and those positionally to Linux evdev codes.

#include <optional>
#include <unordered_map>

namespace vok {

class Tasten {
 public:
  // Windows virtual-key code -> reference key code; 94 entries, built once.
  static const std::unordered_map<int, int>& mac();
  // Reference key code -> evdev code of the key at the same place; built once.
  static const std::unordered_map<int, int>& evdevTabelle();
  // Both steps; none for codes outside the tables.
  static std::optional<int> evdev(int vk);
};

}  // namespace vok
