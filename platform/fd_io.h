// Whole writes to an open file descriptor.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Writes all of `bytes` to `fd`, again after an interrupted call; a write that takes no
// byte fails with EIO rather than looping.
Status write_all(int fd, std::string_view bytes);

}  // namespace platform
