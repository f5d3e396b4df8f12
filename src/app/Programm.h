#pragma once
// Names and version of this program.

namespace vok::Programm {

// From the build; "0.1.6" when the build set none.
#ifdef VOK_VERSION
inline constexpr const char* version = VOK_VERSION;
#else
inline constexpr const char* version = "0.1.6";
#endif
inline constexpr const char* name = "VOK Remote macOS Client";
// The relay endpoint when the setting "server" holds none ("host:port", a
// build setting: -DVOK_SERVER_STANDARD=...). Empty: no relay unless configured.
#ifdef VOK_SERVER_STANDARD
inline constexpr const char* serverStandard = VOK_SERVER_STANDARD;
#else
inline constexpr const char* serverStandard = "";
#endif
inline constexpr const char* typ = "mac";

}  // namespace vok::Programm
