#pragma once
// The two text encodings of X selections: UTF8_STRING passes through, STRING
// is ISO Latin-1 and is converted at the edge. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vok::ablage {

// Every byte is one code point, so this never fails.
std::string latin1NachUtf8(std::string_view latin1);

// None when the text holds a code point above U+00FF or is not valid UTF-8:
// an owner must refuse STRING then rather than hand out altered text.
std::optional<std::string> utf8NachLatin1(std::string_view utf8);

}  // namespace vok::ablage
