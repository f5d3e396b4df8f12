#pragma once
// The keyring on the Secret Service (libsecret, default collection). Items
// carry the attributes service = "de.vokwerk.remote.mac.client" and
// account = <konto> under the schema "de.vokwerk.remote.mac.client" (not
// matched on lookup, so items stored by other tools with the same attributes
// are found too) and the label "VOK Remote macOS Client (<konto>)".
//
// Every call is cancelled after `frist` (an unreachable or stuck service, or
// an unlock prompt nobody answers), so start-up never waits longer than that.
// A thread named "vok.schluessel" keeps the deadline during each call.

#include <chrono>
#include <memory>

#include "plattform/Schluesselbund.h"

namespace vok {

std::unique_ptr<Schluesselbund> secretSchluesselbund(
    std::chrono::milliseconds frist = std::chrono::seconds(10));

}  // namespace vok
