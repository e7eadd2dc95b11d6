// Start-up of redaction: programs that run the gate or the scrubber call prepare() once at
// start-up, so that every compiled pattern and embedded document is built then, not on the
// first event hours later.
#pragma once

#include "base/result.h"

namespace rdl::redact {

// Compiles the secret, path, entropy and e-mail patterns (a pattern that does not compile
// ends the process at once), builds the special-category vocabulary and the private host
// table and loads the event contract. Fails when the vocabulary lost a category (one that
// did not compile) or the host table is empty, which the tests never let ship.
base::Status prepare();

}  // namespace rdl::redact
