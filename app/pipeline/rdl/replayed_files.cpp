#include "app/pipeline/rdl/replayed_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/pipeline/rdl/emit.h"
#include "app/pipeline/rdl/queue_files.h"
#include "core/logging/logging.h"

namespace rdl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeldMark = ".held-";
constexpr std::string_view kSetAsideMark = ".replayed-";
constexpr std::size_t kIdChars = 16;
constexpr std::size_t kTagChars = 32;

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// The length of the stem of a held name ("<stem>.held-<id>.<tag>"), or none.
std::optional<std::size_t> held_stem_length(std::string_view name) {
  const std::size_t suffix = kHeldMark.size() + kIdChars + 1 + kTagChars;
  if (name.size() <= suffix) return std::nullopt;
  const std::size_t stem = name.size() - suffix;
  const std::string_view rest = name.substr(stem);
  if (!rest.starts_with(kHeldMark)) return std::nullopt;
  const std::string_view id = rest.substr(kHeldMark.size(), kIdChars);
  const std::string_view dot = rest.substr(kHeldMark.size() + kIdChars, 1);
  const std::string_view tag = rest.substr(kHeldMark.size() + kIdChars + 1);
  if (!is_lower_hex(id) || dot != "." || tag.size() != kTagChars || !is_lower_hex(tag)) return std::nullopt;
  return stem;
}

std::string random_hex(const ProducerSlot& slot) {
  std::array<std::uint8_t, kIdChars / 2> bytes{};
  if (slot.services.random) slot.services.random(bytes);
  else ids::system_random(bytes);
  return to_hex(bytes);
}

// The file's name once it carries `tag`: a held name keeps its stem and id.
std::string held_name(const ProducerSlot& slot, const std::string& name, const std::string& tag) {
  if (held_stem_length(name)) return name.substr(0, name.size() - kTagChars) + tag;
  return name + std::string(kHeldMark) + random_hex(slot) + "." + tag;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Removes a file whose events are safe. One that cannot be unlinked is moved to a name no
// replay reads, else emptied; false when all three failed.
bool remove_for_good(const ProducerSlot& slot, const HeldFile& f) {
  const fs::path path = f.folder / f.name;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  std::string stem = f.name;
  if (auto n = held_stem_length(stem)) stem.resize(*n);
  const fs::path aside = f.folder / (stem + std::string(kSetAsideMark) + random_hex(slot));
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    logging::warn(kLogTarget, "rdl: a replayed file could not be removed; set aside as " + aside.filename().string());
    return true;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    const bool emptied = ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (emptied) {
      logging::warn(kLogTarget, "rdl: a replayed file could not be removed; emptied");
      return true;
    }
  }
  logging::warn(kLogTarget, "rdl: a replayed file could not be removed: " + f.name);
  return false;
}

bool is_held(const ProducerSlot& slot, const fs::path& folder, const std::string& name) {
  return std::any_of(slot.held_files.begin(), slot.held_files.end(),
                     [&](const HeldFile& h) { return h.folder == folder && h.name == name; });
}

void step(const std::function<void(ReplayStep)>& at_step, ReplayStep s) {
  if (at_step) at_step(s);
}

}  // namespace

std::string seal_tag(std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kTagChars / 2) return {};
  return to_hex(sealed.subspan(sealed.size() - kTagChars / 2));
}

std::optional<std::string> held_tag_of(std::string_view name) {
  if (!held_stem_length(name)) return std::nullopt;
  return std::string(name.substr(name.size() - kTagChars));
}

bool is_replay_name_of(std::string_view name, std::string_view stem) {
  if (name == stem) return true;
  auto n = held_stem_length(name);
  return n && name.substr(0, *n) == stem;
}

namespace replayed_files_detail {

void mark_held(ProducerSlot& slot, const std::string& tag) {
  std::vector<fs::path> folders;
  for (HeldFile& f : slot.held_files) {
    const std::string renamed = held_name(slot, f.name, tag);
    if (renamed == f.name) continue;
    if (::rename((f.folder / f.name).c_str(), (f.folder / renamed).c_str()) == 0) {
      f.name = renamed;
      if (std::find(folders.begin(), folders.end(), f.folder) == folders.end()) folders.push_back(f.folder);
    } else if (errno != ENOENT) {
      logging::warn(kLogTarget, "rdl: a replayed file could not be renamed: " + f.name);
    }
  }
  // The new names reach the disk before the snapshot does.
  for (const auto& folder : folders) sync_folder(folder);
}

void remove_held(ProducerSlot& slot) {
  std::vector<HeldFile> left;
  for (const HeldFile& f : slot.held_files)
    if (!remove_for_good(slot, f)) left.push_back(f);
  slot.held_files = std::move(left);
}

void discard_held(ProducerSlot& slot) {
  remove_held(slot);
  slot.held_files.clear();
}

}  // namespace replayed_files_detail

FileReplay replay_file_into_queue(const fs::path& folder, const std::string& name,
                                  const std::function<std::size_t()>& replay,
                                  const std::function<void(ReplayStep)>& at_step) {
  auto lock = lock_slot();
  ProducerSlot& slot = lock.slot();
  if (is_held(slot, folder, name)) return {ReplayFate::held, 0};
  if (auto tag = held_tag_of(name); tag && slot.producer && tag == slot.opened_snapshot_tag) {
    // Its events are in the snapshot the queue was opened from: a kill came between that
    // snapshot and the file's removal.
    remove_for_good(slot, HeldFile{folder, name, 0});
    return {ReplayFate::removed, 0};
  }
  if (!lock.producer()) return {ReplayFate::waiting, 0};

  FileReplay out;
  out.lines = replay ? replay() : 0;
  step(at_step, ReplayStep::admitted);
  const std::uint64_t serial = ++slot.held_serial;
  slot.held_files.push_back(HeldFile{folder, name, serial});
  SnapshotWrite written = SnapshotWrite::unchanged;
  if (slot.queue_path) {
    written = queue_files_detail::write_snapshot_keeping_held(slot, wall_now_ms(), true);
    if (written == SnapshotWrite::written) step(at_step, ReplayStep::snapshot_written);
  }
  // Without a queue file nothing on disk could hold the events; unchanged: the file gave
  // none, or the snapshot on disk holds them already.
  if (written == SnapshotWrite::written || written == SnapshotWrite::unchanged || !slot.queue_path)
    replayed_files_detail::remove_held(slot);
  const bool still_held = std::any_of(slot.held_files.begin(), slot.held_files.end(),
                                      [&](const HeldFile& h) { return h.serial == serial; });
  out.fate = still_held ? ReplayFate::held : ReplayFate::removed;
  if (out.fate == ReplayFate::removed) step(at_step, ReplayStep::removed);
  return out;
}

}  // namespace rdl
