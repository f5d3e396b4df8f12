#pragma once
// Small text helpers shared by every layer.

#include <string>
#include <string_view>

namespace vok {

// Without the given characters at either end (spaces and tabs by default).
inline std::string getrimmt(std::string_view text, std::string_view zeichen = " \t") {
  const auto anfang = text.find_first_not_of(zeichen);
  if (anfang == std::string_view::npos) return {};
  const auto ende = text.find_last_not_of(zeichen);
  return std::string(text.substr(anfang, ende - anfang + 1));
}

}  // namespace vok
