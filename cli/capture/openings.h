// The capture proxy's connections that are still in their opening: the CONNECT head, the
// answer to it and the ClientHello. A real agent sends all of it at once, so an opening
// is short; one that is not must not keep a slot from the clients that do.
//
// When every slot is taken, the accept loop sheds the oldest opening (its socket is closed
// on its own strand) and serves the new connection in its place. A client holding many
// unfinished heads open therefore loses them to the next good connection, and never
// locks the run out.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "cli/proxy/state.h"

namespace capture {

class Openings {
 public:
  // One connection's opening, from its accept until `done` (or its end).
  class Entry {
   public:
    Entry(Openings& openings, proxy::Socket& socket);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { done(); }
    // The opening is over: the connection can no longer be shed.
    void done();

   private:
    Openings* openings_;
    std::uint64_t id_ = 0;
  };

  // Closes the socket of the oldest opening not shed yet; false when there is none.
  bool shed_oldest();
  // Openings registered and not yet done (shed ones included until their task ends).
  std::size_t size();

 private:
  struct Item {
    std::uint64_t id;
    proxy::Socket* socket;
    bool shed = false;
  };
  std::mutex mu_;
  std::list<Item> items_;
  std::uint64_t next_ = 1;
};

}  // namespace capture
