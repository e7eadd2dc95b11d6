#include "cli/capture/openings.h"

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

void Openings::Entry::done() {
  if (openings_ == nullptr) return;
  std::exchange(openings_, nullptr)->remove(id_);
}

std::uint64_t Openings::open() {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_++;
  items_.push_back(Item{id});
  return id;
}

void Openings::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(items_, [id](const Item& item) { return item.id == id; });
}

bool Openings::shed_oldest() {
  std::lock_guard lock(mu_);
  for (auto& item : items_) {
    if (item.shed) continue;
    item.shed = true;
    // Not attached yet: its task closes it when it attaches.
    if (item.socket == nullptr) return true;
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
    return true;
  }
  return false;
}

}  // namespace capture
