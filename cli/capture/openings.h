// The capture proxy's connections that are still in their opening: the CONNECT head, the
// answer to it and the ClientHello. Each of its two parts (the head; the ClientHello,
// from the 200 answer on) may take 30 s by the run's clock; an opening whose part has
// taken longer is closed. A real agent sends both parts at once, so an opening is short,
// and a slow one keeps its connection while there is room.
//
// When every slot is taken, the accept loop sheds the oldest opening (its socket is closed
// on its own worker) and serves the new connection in its place. A client holding many
// unfinished heads open therefore loses them to the next good connection, and never
// locks the run out. An opening is registered when its connection is accepted, before
// its task first runs, so that a connection just accepted can already be shed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "cli/proxy/state.h"

namespace capture {

// How long each part of an opening may take, in milliseconds of the run's monotonic clock.
inline constexpr std::int64_t kOpeningPartMs = 30'000;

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
    // The head is done and its answer goes out: the ClientHello's part begins at `now_ms`.
    void next_part(std::int64_t now_ms);
    // The opening is over: the connection can no longer be shed.
    void done();

   private:
    Openings* openings_;
    std::uint64_t id_;
  };

  // Registers the opening of a connection just accepted at `now_ms`; its id.
  std::uint64_t open(std::int64_t now_ms);
  // Ends opening `id` if it is still registered (once its task is over, whatever it did).
  void remove(std::uint64_t id);
  // Closes the connection of the oldest opening not shed yet; false when there is none.
  bool shed_oldest();
  // Closes the connection of every opening whose part began `kOpeningPartMs` or longer
  // before `now_ms`; the milliseconds until the next one is due, none when no opening is
  // left to close.
  std::optional<std::int64_t> expire(std::int64_t now_ms);
  // The openings registered, those shed and not yet ended among them.
  std::size_t size();

 private:
  struct Item {
    std::uint64_t id;
    std::int64_t part_began_ms;
    proxy::Socket* socket = nullptr;  // once its task attached it
    bool shed = false;
  };
  // Marks `item` shed and closes its socket on its worker (or when its task attaches it).
  void shed_locked(Item& item);

  std::mutex mu_;
  std::list<Item> items_;
  std::uint64_t next_ = 1;
};

}  // namespace capture
