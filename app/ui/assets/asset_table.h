// The web front end inside the program: every file of the built front-end folder as one
// brotli-compressed record under its key ("/" and the path with forward slashes), identical
// files stored once, with the content security hash sources of the pages.
//
// The table is produced at build time by tarvik-asset-pack: a sorted index over the keys
// (a lookup is a binary search, and a key is present only when a stored key has the same
// bytes) and one blob of the distinct compressed contents, embedded in the program file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace assets {

// One distinct compressed content: where it lies in the blob and how long it decodes.
struct StoredContent {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t plain_size = 0;
};

// One record of the index: its key and which stored content it holds.
struct IndexEntry {
  std::string_view key;
  std::uint32_t content = 0;
};

enum class HashKind { script, style };

struct HashSource {
  HashKind kind = HashKind::script;
  std::string_view source;  // e.g. 'sha256-…' with its quotes
  bool operator==(const HashSource&) const = default;
};

// The hash sources of one page.
struct PageHashes {
  std::string_view key;
  std::span<const HashSource> sources;
};

// What the packer writes; the entries are in ascending byte order of their keys, and so
// are the pages.
struct TableData {
  std::span<const IndexEntry> entries;
  std::span<const StoredContent> contents;
  std::string_view blob;
  std::span<const HashSource> global_hashes;
  std::span<const PageHashes> pages;
};

class AssetTable {
 public:
  explicit AssetTable(TableData data) : data_(data) {}

  // The decompressed bytes of `key`; none when the key is absent or its content does not
  // decompress to its recorded size.
  std::optional<std::string> get(std::string_view key) const;
  // The global hash sources followed by those of the page `key`.
  std::vector<HashSource> hash_sources(std::string_view key) const;
  // Every (key, compressed bytes) record, in index order.
  std::vector<std::pair<std::string_view, std::string_view>> records() const;
  std::size_t size() const { return data_.entries.size(); }
  std::size_t distinct_contents() const { return data_.contents.size(); }

 private:
  const IndexEntry* find(std::string_view key) const;
  TableData data_;
};

// The table built into this program (the built front end, or the small fixture front end
// when the build had none).
const AssetTable& embedded_table();

}  // namespace assets
