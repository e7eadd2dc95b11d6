#include "cli/capture/openings.h"

#include <boost/asio/post.hpp>

namespace capture {

Openings::Entry::Entry(Openings& openings, proxy::Socket& socket) : openings_(&openings) {
  std::lock_guard lock(openings.mu_);
  id_ = openings.next_++;
  openings.items_.push_back(Item{id_, &socket});
}

void Openings::Entry::done() {
  if (openings_ == nullptr) return;
  std::lock_guard lock(openings_->mu_);
  std::erase_if(openings_->items_, [this](const Item& item) { return item.id == id_; });
  openings_ = nullptr;
}

bool Openings::shed_oldest() {
  std::lock_guard lock(mu_);
  for (auto& item : items_) {
    if (item.shed) continue;
    item.shed = true;
    // A socket is only touched on its own strand, and only while its entry is held.
    boost::asio::post(item.socket->get_executor(), [this, id = item.id] {
      std::lock_guard inner(mu_);
      for (auto& held : items_) {
        if (held.id != id) continue;
        boost::system::error_code ignored;
        held.socket->close(ignored);
        break;
      }
    });
    return true;
  }
  return false;
}

std::size_t Openings::size() {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace capture
