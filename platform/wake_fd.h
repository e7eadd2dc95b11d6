// A descriptor that becomes readable once signalled and stays so. A thread that waits in
// poll() for outside input (a listening socket, a client's bytes) adds it to its set, so
// that a stop ends the wait at once instead of being noticed at the next time slice.
#pragma once

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

class WakeFd {
 public:
  static Result<WakeFd> create();

  // The descriptor to poll for POLLIN.
  int fd() const { return fd_.get(); }
  // Makes the descriptor readable for every present and later poll; safe from any thread.
  void signal() const;
  // Whether signal() was called.
  bool signalled() const;

 private:
  explicit WakeFd(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Waits until `fd` has any of `events` or `wake` is signalled, at most `timeout_ms`
// (negative: no limit). Returns the events seen on `fd` (0 when the wait ended by the wake
// or the timeout); interrupted waits are resumed with the time left.
Result<short> poll_or_wake(int fd, short events, const WakeFd& wake, int timeout_ms);

}  // namespace platform
