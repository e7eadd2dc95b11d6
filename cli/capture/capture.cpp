#include "cli/capture/capture.h"

#include <cstdio>

namespace capture {

int run_capture(std::span<const std::string>) {
  std::fputs("morvenet: capture is not available in this build\n", stderr);
  return 2;
}

std::optional<std::string> join_thread(std::thread& worker) {
  if (worker.joinable()) worker.join();
  return std::nullopt;
}

}  // namespace capture
