// The capture proxy's connections that are still in their opening: the CONNECT head, the
// answer to it and the ClientHello. A real agent sends all of it at once, so an opening
// is short; one that is not must not keep a slot from the clients that do.
//
// When every slot is taken, the accept loop sheds the oldest opening (its socket is closed
// on its own worker) and serves the new connection in its place. A client holding many
// unfinished heads open therefore loses them to the next good connection, and never
// locks the run out. An opening is registered when its connection is accepted, before
// its task first runs, so that a connection just accepted can already be shed.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "cli/proxy/state.h"

namespace capture {

class Openings {
 public:
  // The connection's task holds its opening from its first step until `done` (or its end).
  class Entry {
   public:
    // Attaches the connection's socket to the opening `id`; a connection already shed is
    // closed at once.
    Entry(Openings& openings, std::uint64_t id, proxy::Socket& socket);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { done(); }
    // The opening is over: the connection can no longer be shed.
    void done();

   private:
    Openings* openings_;
    std::uint64_t id_;
  };

  // Registers the opening of a connection just accepted; its id.
  std::uint64_t open();
  // Ends opening `id` if it is still registered (once its task is over, whatever it did).
  void remove(std::uint64_t id);
  // Closes the connection of the oldest opening not shed yet; false when there is none.
  bool shed_oldest();

 private:
  struct Item {
    std::uint64_t id;
    proxy::Socket* socket = nullptr;  // once its task attached it
    bool shed = false;
  };
  std::mutex mu_;
  std::list<Item> items_;
  std::uint64_t next_ = 1;
};

}  // namespace capture
