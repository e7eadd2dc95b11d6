// Files whose lines the queue takes in as events (the hook spool) leave the disk only once
// a written snapshot holds those events, and a replay that runs again after a kill never
// takes the same file in twice.
//
// Events of such a file get fresh ids when they are admitted, so nothing in the queue could
// tell a second admission of a line from a new event. Instead the file itself records how
// far it got, in its name, and the steps of one replay all run under the producer mutex, so
// that no snapshot and no send comes between them:
//   1. `replay` hands the file's lines on; the events are admitted at once (an emit on the
//      thread that holds the mutex does not wait for it);
//   2. the file is renamed "<name>.held-<16 hex>.<tag>", where tag is the seal tag of the
//      snapshot about to be written, and the snapshot is written;
//   3. the file is removed.
// A kill before the snapshot is written leaves a file whose events the snapshot on disk
// does not hold (under its old name, or named after a snapshot that never reached the
// disk): the next replay takes it in. A kill after the snapshot leaves a file named after
// the snapshot the queue then opens from: the next replay removes it unread. When the
// snapshot cannot be written, the file is held: every later snapshot renames it to its own
// tag before it is written and removes it after (maybe_write_snapshot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/pipeline/rdl/slot.h"

namespace rdl {

// The points of a replay, in order (a test of the program may pause at each).
enum class ReplayStep { admitted, snapshot_written, removed };

enum class ReplayFate {
  removed,  // the file is gone: a written snapshot holds its events, or it gave none
  held,     // its events are queued; the file goes with the next written snapshot
  waiting,  // no producer is open: the file was not read and stays for a later replay
};

struct FileReplay {
  ReplayFate fate = ReplayFate::waiting;
  std::size_t lines = 0;  // what `replay` returned; 0 when it did not run
};

// Replays the file `name` in `folder` as above. `replay` reads the file and emits its
// events on this thread, returning the number of lines it handed on. A file that is held
// already is left alone; one named after the snapshot the producer was opened from is
// removed without being read. Without a queue file (the queue lives in memory) the file is
// removed right after its replay.
FileReplay replay_file_into_queue(const std::filesystem::path& folder, const std::string& name,
                                  const std::function<std::size_t()>& replay,
                                  const std::function<void(ReplayStep)>& at_step = {});

// `stem` itself or a held name made from it ("<stem>.held-<16 hex>.<32 hex>").
bool is_replay_name_of(std::string_view name, std::string_view stem);

// The tag of a held name; none for any other name.
std::optional<std::string> held_tag_of(std::string_view name);

// The seal tag of a sealed snapshot: its last 16 bytes (the cipher's authentication tag,
// different for every seal) in lower-case hexadecimal; empty for fewer bytes.
std::string seal_tag(std::span<const std::uint8_t> sealed);

namespace replayed_files_detail {
// Renames every held file to carry `tag`, then syncs their folders. The caller holds the
// producer mutex and writes the snapshot sealed under `tag` next.
void mark_held(ProducerSlot& slot, const std::string& tag);
// Removes the held files after a written snapshot; a file that cannot be removed is set
// aside as "<name>.replayed-<16 hex>" or emptied, and stays held only when neither works.
void remove_held(ProducerSlot& slot);
// Removes every held file whatever the snapshot (sign-out discards the queue).
void discard_held(ProducerSlot& slot);
}  // namespace replayed_files_detail

}  // namespace rdl
