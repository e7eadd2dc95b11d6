#include "platform/file_info.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>

#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/process.h"

namespace platform::windows::file_info {
namespace {

class LinuxProvider final : public Provider {
 public:
  std::optional<std::vector<std::uint8_t>> version_resource(const fs::path&) override { return std::nullopt; }
  std::optional<std::string> signer_subject(const fs::path&) override { return std::nullopt; }
  std::optional<std::string> package_family_name(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> package_full_name(std::uint32_t) override { return std::nullopt; }
  int package_origin(std::string_view) override { return 0; }
  std::optional<std::string> package_install_path(std::string_view) override { return std::nullopt; }
};

std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// UTF-16 units of valid UTF-8 text.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) n += base::utf8::decode(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

// Strict: an unpaired surrogate gives none.
std::optional<std::string> utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    base::utf8::append(out, cp);
  }
  return out;
}

// A name the system would give back: valid UTF-8 without NUL, not longer than `max_units`.
std::optional<std::string> bounded_name(std::optional<std::string> s, std::size_t max_units) {
  if (!s) return std::nullopt;
  s->resize(std::min(s->size(), s->find('\0')));
  if (s->empty() || !base::utf8::valid(*s) || utf16_units(*s) > max_units) return std::nullopt;
  return s;
}

struct Block {
  std::size_t end = 0;           // one past the block
  std::uint16_t value_length = 0;
  std::size_t value_offset = 0;
  std::size_t children_offset = 0;
  std::u16string key;
};

// The block at `off` within [off, limit).
std::optional<Block> read_block(std::span<const std::uint8_t> d, std::size_t off, std::size_t limit) {
  if (limit > d.size() || off + 6 > limit) return std::nullopt;
  const std::uint16_t length = le16(d, off);
  if (length < 6 || off + length > limit) return std::nullopt;
  Block b;
  b.end = off + length;
  b.value_length = le16(d, off + 2);
  const std::uint16_t type = le16(d, off + 4);
  std::size_t p = off + 6;
  for (;;) {
    if (p + 2 > b.end) return std::nullopt;
    const std::uint16_t u = le16(d, p);
    p += 2;
    if (u == 0) break;
    b.key.push_back(static_cast<char16_t>(u));
  }
  b.value_offset = align4(p);
  const std::size_t value_bytes = type == 1 ? std::size_t{b.value_length} * 2 : b.value_length;
  b.children_offset = std::min(align4(b.value_offset + value_bytes), b.end);
  return b;
}

bool same_key(const std::u16string& key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char16_t b = static_cast<unsigned char>(want[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string hex4(std::uint16_t v) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
};

// The path's metadata with links followed; none unless it is a regular file.
std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::string> file_name_text(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  return base::utf8::lossy(path.filename().string());
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

std::shared_ptr<Provider> linux_provider() { return std::make_shared<LinuxProvider>(); }

std::optional<std::vector<std::uint8_t>> query_version_value(std::span<const std::uint8_t> data,
                                                             std::string_view sub_block, std::size_t element_size) {
  auto block = read_block(data, 0, data.size());
  if (!block) return std::nullopt;
  std::size_t pos = 0;
  while (pos < sub_block.size()) {
    std::size_t end = sub_block.find('\\', pos);
    if (end == std::string_view::npos) end = sub_block.size();
    const std::string_view step = sub_block.substr(pos, end - pos);
    pos = end + 1;
    if (step.empty()) continue;
    std::optional<Block> found;
    for (std::size_t off = block->children_offset; off + 6 <= block->end;) {
      auto child = read_block(data, off, block->end);
      if (!child) break;
      if (same_key(child->key, step)) {
        found = std::move(child);
        break;
      }
      off = align4(child->end);
    }
    if (!found) return std::nullopt;
    block = std::move(found);
  }
  const std::size_t count = block->value_length;
  if (element_size != 0 && count > std::numeric_limits<std::size_t>::max() / element_size) return std::nullopt;
  const std::size_t bytes = count * element_size;
  if (block->value_offset > data.size() || bytes > data.size() - block->value_offset) return std::nullopt;
  return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(block->value_offset),
                                   data.begin() + static_cast<std::ptrdiff_t>(block->value_offset + bytes));
}

std::optional<std::string> product_name_from_resource(std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  if (auto t = query_version_value(data, "\\VarFileInfo\\Translation", 1)) {
    for (std::size_t i = 0; i + 4 <= t->size(); i += 4) {
      translations.emplace_back(static_cast<std::uint16_t>((*t)[i] | ((*t)[i + 1] << 8)),
                                static_cast<std::uint16_t>((*t)[i + 2] | ((*t)[i + 3] << 8)));
    }
  }
  translations.emplace_back(0x0409, 0x04B0);
  translations.emplace_back(0x0409, 0x04E4);
  for (const auto& [language, code_page] : translations) {
    const std::string key = "\\StringFileInfo\\" + hex4(language) + hex4(code_page) + "\\ProductName";
    auto value = query_version_value(data, key, 2);
    if (!value) continue;
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 2 <= value->size(); i += 2) {
      const auto u = static_cast<std::uint16_t>((*value)[i] | ((*value)[i + 1] << 8));
      if (u == 0) break;
      units.push_back(u);
    }
    auto text = utf16_to_utf8(units);
    if (!text) continue;
    std::string trimmed(base::unicode::trim_white_space(*text));
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

FileInfo::FileInfo(std::shared_ptr<Provider> provider, std::shared_ptr<const Catalogue> catalogue, std::size_t capacity)
    : provider_(provider ? std::move(provider) : linux_provider()),
      catalogue_(std::move(catalogue)),
      capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<const Catalogue> FileInfo::catalogue() const {
  std::lock_guard lock(mu_);
  return catalogue_;
}

void FileInfo::set_catalogue(std::shared_ptr<const Catalogue> catalogue) {
  std::lock_guard lock(mu_);
  catalogue_ = std::move(catalogue);
  cache_.clear();
}

std::size_t FileInfo::cache_size() const {
  std::lock_guard lock(mu_);
  return cache_.size();
}

std::optional<ProcessImage> FileInfo::process_image(std::uint32_t pid) const {
  auto path = platform::process::process_image_path(pid);
  if (!path) return std::nullopt;
  if (utf16_units(base::utf8::lossy(path->string())) > kMaxImagePathUnits) return std::nullopt;
  ProcessImage image{*path, std::nullopt, std::nullopt};
  image.package_family_name = bounded_name(provider_->package_family_name(pid), kMaxPackageNameUnits);
  if (image.package_family_name) {
    image.package_full_name = bounded_name(provider_->package_full_name(pid), kMaxPackageNameUnits);
  }
  return image;
}

std::optional<fs::path> FileInfo::process_image_path(std::uint32_t pid) const {
  auto image = process_image(pid);
  if (!image) return std::nullopt;
  return image->image_path;
}

std::optional<std::vector<std::uint8_t>> FileInfo::signer_subject(const fs::path& path) const {
  auto subject = provider_->signer_subject(path);
  if (!subject || subject->empty()) return std::nullopt;
  return std::vector<std::uint8_t>(subject->begin(), subject->end());
}

std::optional<VersionAndSigner> FileInfo::read_version_info(const fs::path& path) {
  const auto before = regular_file_stamp(path);
  if (!before) return std::nullopt;
  const std::string key = path.string();
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.mtime_ns == before->mtime_ns && it->second.size == before->size) {
      it->second.last_use = ++counter_;
      return VersionAndSigner{it->second.product_name, it->second.signer_publisher};
    }
  }
  VersionAndSigner facts;
  if (auto resource = provider_->version_resource(path);
      resource && !resource->empty() && resource->size() <= kMaxVersionResourceBytes) {
    facts.product_name = product_name_from_resource(*resource);
  }
  const auto rules = catalogue();
  if (auto subject = signer_subject(path); subject && rules) {
    std::string text(subject->begin(), subject->end());
    text.resize(std::min(text.size(), text.find('\0')));
    if (!text.empty() && base::utf8::valid(text)) facts.signer_publisher = rules->publisher_from_subject(text);
  }
  const auto after = regular_file_stamp(path);
  if (after && after->mtime_ns == before->mtime_ns && after->size == before->size) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it == cache_.end() && cache_.size() >= capacity_) {
      auto oldest = cache_.begin();
      for (auto e = cache_.begin(); e != cache_.end(); ++e)
        if (e->second.last_use < oldest->second.last_use) oldest = e;
      cache_.erase(oldest);
    }
    cache_[key] = Entry{facts.product_name, facts.signer_publisher, after->mtime_ns, after->size, ++counter_};
  }
  return facts;
}

std::optional<std::string> FileInfo::unpackaged_app_candidate(const fs::path& path, std::string_view file_name,
                                                              const VersionAndSigner& facts) const {
  const auto rules = catalogue();
  if (!rules) return std::nullopt;
  const std::string path_text = base::utf8::lossy(path.string());
  auto family = rules->slug_by_package_family(path_text, view(facts.signer_publisher));
  if (!family) return std::nullopt;
  const AppIdentity identity =
      rules->match_package_family_name(std::nullopt, view(facts.product_name), file_name, view(facts.signer_publisher));
  if (rules->has_app(identity.name, view(identity.publisher))) return std::nullopt;
  return family;
}

std::optional<AppIdentity> FileInfo::identify_executable(const fs::path& path) {
  const auto file_name = file_name_text(path);
  if (!file_name) return std::nullopt;
  const auto facts = read_version_info(path);
  if (!facts) return std::nullopt;
  const auto rules = catalogue();
  if (!rules) return std::nullopt;
  const auto candidate = unpackaged_app_candidate(path, *file_name, *facts);
  return rules->match_package_family_name(view(candidate), view(facts->product_name), *file_name,
                                          view(facts->signer_publisher));
}

int FileInfo::package_origin(std::string_view full_name) const {
  if (full_name.find('\0') != std::string_view::npos) return 0;
  const int origin = provider_->package_origin(full_name);
  return origin < 0 || origin > 6 ? 0 : origin;
}

std::optional<ProcessDescription> FileInfo::describe_process(std::uint32_t pid) {
  if (pid >= (std::uint32_t{1} << 31)) return std::nullopt;
  const auto image = process_image(pid);
  if (!image) return std::nullopt;
  const auto file_name = file_name_text(image->image_path);
  if (!file_name) return std::nullopt;
  const auto rules = catalogue();
  if (!rules) return std::nullopt;
  const VersionAndSigner facts = read_version_info(image->image_path).value_or(VersionAndSigner{});
  const std::string image_text = base::utf8::lossy(image->image_path.string());
  std::optional<std::string> candidate;
  std::optional<std::string> publisher;
  if (!image->package_family_name) {
    candidate = unpackaged_app_candidate(image->image_path, *file_name, facts);
    publisher = facts.signer_publisher;
  } else {
    candidate = image->package_family_name;
    int origin = 0;
    std::optional<std::string> install_path;
    if (image->package_full_name) {
      origin = package_origin(*image->package_full_name);
      install_path = bounded_name(provider_->package_install_path(*image->package_full_name), kMaxPackagePathUnits);
    }
    publisher = rules->match_installed_app(*image->package_family_name, origin, view(facts.signer_publisher),
                                           image_text, view(install_path));
  }
  const AppIdentity identity =
      rules->match_package_family_name(view(candidate), view(facts.product_name), *file_name, view(publisher));
  return ProcessDescription{identity.name, identity.publisher, facts.product_name, pid};
}

FileInfo& process() {
  static FileInfo instance(linux_provider());
  return instance;
}

void install_catalogue(std::shared_ptr<const Catalogue> catalogue) { process().set_catalogue(std::move(catalogue)); }

std::optional<ProcessImage> process_image(std::uint32_t pid) { return process().process_image(pid); }
std::optional<fs::path> process_image_path(std::uint32_t pid) { return process().process_image_path(pid); }
std::optional<VersionAndSigner> read_version_info(const fs::path& path) { return process().read_version_info(path); }
std::optional<AppIdentity> identify_executable(const fs::path& path) { return process().identify_executable(path); }
std::optional<ProcessDescription> describe_process(std::uint32_t pid) { return process().describe_process(pid); }
int package_origin(std::string_view full_name) { return process().package_origin(full_name); }

}  // namespace platform::windows::file_info

namespace platform::windows::util {

std::optional<std::vector<std::uint8_t>> authenticode_signer_subject(const std::filesystem::path& path) {
  return file_info::process().signer_subject(path);
}

}  // namespace platform::windows::util
