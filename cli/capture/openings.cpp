#include "cli/capture/openings.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace capture {

Openings::Entry::Entry(Openings& openings, std::uint64_t id, proxy::Socket& socket) : openings_(&openings), id_(id) {
  bool shed = false;
  {
    std::lock_guard lock(openings.mu_);
    for (auto& item : openings.items_) {
      if (item.id != id) continue;
      item.socket = &socket;
      shed = item.shed;
      break;
    }
  }
  if (shed) {
    boost::system::error_code ignored;
    socket.close(ignored);
  }
}

void Openings::Entry::next_part(std::int64_t now_ms) {
  if (openings_ == nullptr) return;
  std::lock_guard lock(openings_->mu_);
  for (auto& item : openings_->items_) {
    if (item.id != id_) continue;
    item.part_began_ms = now_ms;
    break;
  }
}

void Openings::Entry::done() {
  if (openings_ == nullptr) return;
  std::exchange(openings_, nullptr)->remove(id_);
}

std::uint64_t Openings::open(std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_++;
  items_.push_back(Item{id, now_ms});
  return id;
}

void Openings::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(items_, [id](const Item& item) { return item.id == id; });
}

void Openings::shed_locked(Item& item) {
  item.shed = true;
  // Not attached yet: its task closes it when it attaches.
  if (item.socket == nullptr) return;
  // A socket is only touched on its own worker, and only while its entry is held.
  boost::asio::post(item.socket->get_executor(), [this, id = item.id] {
    std::lock_guard inner(mu_);
    for (auto& held : items_) {
      if (held.id != id || held.socket == nullptr) continue;
      boost::system::error_code ignored;
      held.socket->close(ignored);
      break;
    }
  });
}

bool Openings::shed_oldest() {
  std::lock_guard lock(mu_);
  for (auto& item : items_) {
    if (item.shed) continue;
    shed_locked(item);
    return true;
  }
  return false;
}

std::optional<std::int64_t> Openings::expire(std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::optional<std::int64_t> next;
  for (auto& item : items_) {
    if (item.shed) continue;
    const std::int64_t left = item.part_began_ms + kOpeningPartMs - now_ms;
    if (left <= 0) {
      shed_locked(item);
      continue;
    }
    next = next ? std::min(*next, left) : left;
  }
  return next;
}

std::size_t Openings::size() {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace capture
