#include "app/ui/assets/asset_table.h"

#include <algorithm>

#include "core/codec/codec.h"

namespace assets {

const IndexEntry* AssetTable::find(std::string_view key) const {
  const auto& e = data_.entries;
  auto it = std::lower_bound(e.begin(), e.end(), key, [](const IndexEntry& x, std::string_view k) { return x.key < k; });
  if (it == e.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const IndexEntry* entry = find(key);
  if (!entry || entry->content >= data_.contents.size()) return std::nullopt;
  const StoredContent& c = data_.contents[entry->content];
  if (c.offset > data_.blob.size() || c.size > data_.blob.size() - c.offset) return std::nullopt;
  auto plain = codec::unbrotli(data_.blob.substr(c.offset, c.size), c.plain_size);
  if (!plain || plain->size() != c.plain_size) return std::nullopt;
  return std::move(*plain);
}

std::vector<HashSource> AssetTable::hash_sources(std::string_view key) const {
  std::vector<HashSource> out(data_.global_hashes.begin(), data_.global_hashes.end());
  const auto& p = data_.pages;
  auto it = std::lower_bound(p.begin(), p.end(), key, [](const PageHashes& x, std::string_view k) { return x.key < k; });
  if (it != p.end() && it->key == key) out.insert(out.end(), it->sources.begin(), it->sources.end());
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::records() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(data_.entries.size());
  for (const IndexEntry& e : data_.entries) {
    std::string_view bytes;
    if (e.content < data_.contents.size()) {
      const StoredContent& c = data_.contents[e.content];
      if (c.offset <= data_.blob.size() && c.size <= data_.blob.size() - c.offset) bytes = data_.blob.substr(c.offset, c.size);
    }
    out.emplace_back(e.key, bytes);
  }
  return out;
}

}  // namespace assets
