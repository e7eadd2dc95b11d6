// The keys of the transcript events already sent in this process: a set of at most 16,384
// texts that forgets the oldest key first, in constant time. Never saved.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace transcripts {

inline constexpr std::size_t kSeenKeysCapacity = 16'384;

class SeenKeys {
 public:
  explicit SeenKeys(std::size_t capacity = kSeenKeysCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  bool contains(std::string_view key) const { return keys_.contains(std::string(key)); }
  std::size_t size() const { return keys_.size(); }

 private:
  friend bool remember_key(SeenKeys& seen, std::string_view key);
  std::size_t capacity_;
  std::unordered_set<std::string> keys_;
  // Insertion order; the elements of an unordered_set keep their address until erased.
  std::deque<const std::string*> order_;
};

// True when the key was new and is now held (the oldest key goes first when the set is
// full); false when it was held already (nothing changes).
bool remember_key(SeenKeys& seen, std::string_view key);

}  // namespace transcripts
