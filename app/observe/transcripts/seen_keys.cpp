#include "app/observe/transcripts/seen_keys.h"

namespace transcripts {

bool remember_key(SeenKeys& s, std::string_view key) {
  std::string k(key);
  if (s.keys_.contains(k)) return false;
  if (s.keys_.size() >= s.capacity_) {
    const std::string oldest = *s.order_.front();  // a copy: the element itself is erased
    s.keys_.erase(oldest);
    s.order_.pop_front();
  }
  const auto [it, inserted] = s.keys_.insert(std::move(k));
  s.order_.push_back(&*it);
  return inserted;
}

}  // namespace transcripts
