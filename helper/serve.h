// Answers one connection to the daemon.
#pragma once

#include "unique_fd.h"

namespace quillpost::helper {

// Runs on a connection thread: answers exactly one request and closes the
// connection. Raises nothing; every failure becomes a failure reply on the
// connection and a line in the daemon log. A root peer may only ask for
// installation health; every other peer must first be identified as the
// signed application's relay of the same user.
void Serve(platform::UniqueFd connection);

}  // namespace quillpost::helper
