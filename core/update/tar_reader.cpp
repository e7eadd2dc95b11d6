#include "core/update/tar_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/staging.h"

namespace update::tar {
namespace {

constexpr std::size_t kBlock = 512;

// The inflated stream, handed out in exact amounts.
class Inflated {
 public:
  explicit Inflated(const ReadFn& read) : read_(read) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 15 + 32) == Z_OK;  // gzip header expected
  }
  ~Inflated() { inflateEnd(&z_); }

  // Exactly n bytes, or an error; `eof` is set when the stream ended before any byte.
  base::Status take(char* out, std::size_t n, bool* eof) {
    if (eof) *eof = false;
    std::size_t got = 0;
    while (got < n) {
      if (!ok_) return base::fail("the package is not a valid gzip stream");
      if (pos_ < buf_.size()) {
        const std::size_t k = std::min(n - got, buf_.size() - pos_);
        std::memcpy(out + got, buf_.data() + pos_, k);
        pos_ += k;
        got += k;
        continue;
      }
      if (ended_) {
        if (got == 0 && eof) {
          *eof = true;
          return {};
        }
        return base::fail("the package ends inside an entry");
      }
      if (auto st = fill(); !st) return st;
    }
    return {};
  }

 private:
  base::Status fill() {
    buf_.resize(64 * 1024);
    pos_ = 0;
    std::size_t produced = 0;
    while (produced == 0 && !ended_) {
      if (z_.avail_in == 0) {
        auto n = read_(in_.data(), in_.size());
        if (!n) return base::fail("the package could not be read");
        if (*n == 0) return base::fail("the package's gzip stream is cut short");
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(*n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
      z_.avail_out = static_cast<uInt>(buf_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return base::fail("the package is not a valid gzip stream");
      produced = buf_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) ended_ = true;
    }
    buf_.resize(produced);
    return {};
  }

  const ReadFn& read_;
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
  std::array<char, 64 * 1024> in_{};
  std::vector<char> buf_;
  std::size_t pos_ = 0;
};

std::optional<std::uint64_t> number(const char* field, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(field);
  if (len > 0 && (p[0] & 0x80)) {  // base-256
    if (p[0] != 0x80) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < len && (field[i] == ' ' || field[i] == '\0')) ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < len; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return any ? std::optional(v) : std::optional<std::uint64_t>(0);
}

std::string text_field(const char* field, std::size_t len) { return std::string(field, strnlen(field, len)); }

bool checksum_ok(const char* h) {
  auto stored = number(h + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
}

// The "path" record of a pax header, when there is one.
std::optional<std::string> pax_path(std::string_view body) {
  std::optional<std::string> path;
  while (!body.empty()) {
    const auto sp = body.find(' ');
    if (sp == std::string_view::npos) break;
    std::uint64_t len = 0;
    for (char c : body.substr(0, sp)) {
      if (c < '0' || c > '9') return path;
      len = len * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (len <= sp + 1 || len > body.size()) break;
    std::string_view rec = body.substr(sp + 1, len - sp - 1);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    if (rec.starts_with("path=")) path = std::string(rec.substr(5));
    body.remove_prefix(len);
  }
  return path;
}

}  // namespace

base::Result<std::string> clean_name(std::string_view name) {
  if (name.empty()) return base::fail("the package holds an entry without a name");
  if (name.front() == '/') return base::fail("the package holds an absolute name: " + std::string(name));
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") return base::fail("the package holds a name with ..: " + std::string(name));
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = slash + 1;
  }
  if (out.find('\0') != std::string::npos) return base::fail("the package holds a name with a NUL");
  return out;
}

base::Status read_gzip_tar(const ReadFn& read, Sink& sink, const Limits& limits) {
  Inflated in(read);
  std::array<char, kBlock> h{};
  std::uint64_t total = 0;
  std::size_t entries = 0;
  std::optional<std::string> long_name;
  std::vector<char> chunk(64 * 1024);
  while (true) {
    bool eof = false;
    if (auto st = in.take(h.data(), kBlock, &eof); !st) return st;
    if (eof) return base::fail("the package ends without the archive's end marker");
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) return {};  // end marker
    if (!checksum_ok(h.data())) return base::fail("the package holds a damaged tar header");
    auto size = number(h.data() + 124, 12);
    if (!size) return base::fail("the package holds an entry with an invalid size");
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
    const char type = h[156];
    if (type == 'x' || type == 'g' || type == 'L') {
      if (*size > (1u << 20)) return base::fail("the package holds an oversized extended header");
      std::string body(padded, '\0');
      if (auto st = in.take(body.data(), padded, nullptr); !st) return st;
      body.resize(*size);
      if (type == 'x') {
        if (auto p = pax_path(body)) long_name = *p;
      } else if (type == 'L') {
        long_name = std::string(body.c_str());
      }
      continue;
    }
    const bool had_long = long_name.has_value();
    std::string raw = had_long ? *long_name : text_field(h.data(), 100);
    long_name.reset();
    if (!had_long && std::memcmp(h.data() + 257, "ustar\0", 6) == 0 && h[345] != '\0')
      raw = text_field(h.data() + 345, 155) + "/" + raw;
    if (type == '1' || type == '2') return base::fail("the package holds a link: " + raw);
    if (type != '0' && type != '\0' && type != '5' && type != '7')
      return base::fail("the package holds an entry that is neither a file nor a folder: " + raw);
    auto name = clean_name(raw);
    if (!name) return std::unexpected(name.error());
    if (++entries > limits.max_entries) return base::fail("the package holds too many entries");
    Entry e;
    e.kind = type == '5' ? Entry::Kind::folder : Entry::Kind::file;
    e.name = std::move(*name);
    e.mode = static_cast<std::uint32_t>(number(h.data() + 100, 8).value_or(0) & 07777);
    e.size = e.kind == Entry::Kind::folder ? 0 : *size;
    if (e.kind == Entry::Kind::folder && *size != 0) return base::fail("the package holds a folder with data");
    total += e.size;
    if (total > limits.max_total_bytes)
      return base::fail("the package's files exceed " + std::to_string(limits.max_total_bytes) + " bytes");
    if (e.name.empty()) {  // the archive's root folder itself
      if (e.kind != Entry::Kind::folder) return base::fail("the package holds a file without a name");
      continue;
    }
    if (auto st = sink.begin(e); !st) return st;
    std::uint64_t left = padded;
    std::uint64_t data_left = e.size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      if (auto st = in.take(chunk.data(), n, nullptr); !st) return st;
      const std::size_t d = static_cast<std::size_t>(std::min<std::uint64_t>(data_left, n));
      if (d > 0) {
        if (auto st = sink.data(std::string_view(chunk.data(), d)); !st) return st;
      }
      data_left -= d;
      left -= n;
    }
    if (auto st = sink.end(); !st) return st;
  }
}

base::Status TreeSink::begin(const Entry& entry) {
  if (entry.kind == Entry::Kind::folder) return platform::staging::make_folder(root_, entry.name);
  auto fd = platform::staging::create_file(root_, entry.name, entry.mode);
  if (!fd) return std::unexpected(fd.error());
  fd_ = std::move(*fd);
  return {};
}

base::Status TreeSink::data(std::string_view bytes) { return platform::staging::write_all(fd_.get(), bytes); }

base::Status TreeSink::end() {
  fd_.reset();
  return {};
}

}  // namespace update::tar
