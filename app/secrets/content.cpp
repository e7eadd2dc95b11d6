#include "app/secrets/content.h"

#include <cstdio>

#include "core/base/utf8.h"
#include "core/device_key/crypto_util.h"

namespace secret_file {

SecretMap& SecretMap::operator=(SecretMap&& other) noexcept {
  if (this != &other) {
    clear();
    values_ = std::move(other.values_);
  }
  return *this;
}

SecretMap::~SecretMap() { clear(); }

const std::string* SecretMap::find(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

void SecretMap::set(std::string_view name, std::string_view value) {
  auto it = values_.find(name);
  if (it == values_.end()) {
    values_.emplace(std::string(name), std::string(value));
    return;
  }
  crypto_util::cleanse(it->second);
  it->second.clear();
  it->second.shrink_to_fit();
  it->second.assign(value);
}

bool SecretMap::erase(std::string_view name) {
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  crypto_util::cleanse(it->second);
  values_.erase(it);
  return true;
}

void SecretMap::clear() {
  for (auto& [name, value] : values_) crypto_util::cleanse(value);
  values_.clear();
}

namespace {

void append_escaped(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// A small reader for the one fixed shape of the content. Strings are built in buffers
// reserved up front and cleared on every way out, so no value is left behind in memory.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  base::Result<Content> read() {
    Content content;
    bool have_generation = false, have_secrets = false;
    skip_ws();
    if (!eat('{')) return fail("the content is not a JSON object");
    skip_ws();
    if (!eat('}')) {
      for (;;) {
        skip_ws();
        std::string key;
        if (!read_string(key)) return fail("a key is not a valid string");
        skip_ws();
        if (!eat(':')) return fail("expected ':' after a key");
        skip_ws();
        if (key == "generation") {
          if (have_generation) return fail("duplicate field `generation`");
          auto g = read_u64();
          if (!g) return fail("invalid type: `generation` is not an unsigned 64-bit integer");
          content.generation = *g;
          have_generation = true;
        } else if (key == "secrets") {
          if (have_secrets) return fail("duplicate field `secrets`");
          if (!read_secrets(content.secrets)) return fail("invalid type: `secrets` is not an object of strings");
          have_secrets = true;
        } else {
          return fail("unknown field `" + base::utf8::lossy(key) + "`, expected `generation` or `secrets`");
        }
        skip_ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail("expected ',' or '}' in the content object");
      }
    }
    skip_ws();
    if (pos_ != s_.size()) return fail("trailing characters after the content");
    if (!have_generation) return fail("missing field `generation`");
    if (!have_secrets) return fail("missing field `secrets`");
    return content;
  }

 private:
  static std::unexpected<base::Error> fail(std::string m) { return base::fail(std::move(m)); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<std::uint64_t> read_u64() {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      const unsigned d = static_cast<unsigned>(s_[pos_] - '0');
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
      ++pos_;
    }
    const std::size_t len = pos_ - start;
    if (len == 0 || (len > 1 && s_[start] == '0')) return std::nullopt;
    if (pos_ < s_.size() && (s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) return std::nullopt;
    return v;
  }

  int hex4() {
    if (pos_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_ + i];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  // Reads a JSON string into `out` (cleared and reserved first); false on any error, with
  // `out` cleared.
  bool read_string(std::string& out) {
    crypto_util::cleanse(out);
    out.clear();
    if (!eat('"')) return false;
    // Escapes only shorten, so the rest of the input bounds the string: no reallocation
    // leaves a partial copy behind.
    out.reserve(s_.size() - pos_ + 4);
    bool ok = false;
    while (pos_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        ok = true;
        break;
      }
      if (c < 0x20) break;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      bool good = true;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int cp = hex4();
          if (cp < 0) {
            good = false;
            break;
          }
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (!(eat('\\') && eat('u'))) {
              good = false;
              break;
            }
            const int lo = hex4();
            if (lo < 0xdc00 || lo > 0xdfff) {
              good = false;
              break;
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
          } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            good = false;
            break;
          }
          base::utf8::append(out, static_cast<char32_t>(cp));
          break;
        }
        default: good = false;
      }
      if (!good) break;
    }
    if (!ok || !base::utf8::valid(out)) {
      crypto_util::cleanse(out);
      out.clear();
      return false;
    }
    return true;
  }

  bool read_secrets(SecretMap& into) {
    if (!eat('{')) return false;
    skip_ws();
    if (eat('}')) return true;
    std::string name, value;
    bool ok = false;
    for (;;) {
      skip_ws();
      if (!read_string(name)) break;
      skip_ws();
      if (!eat(':')) break;
      skip_ws();
      if (!read_string(value)) break;
      into.set(name, value);
      skip_ws();
      if (eat(',')) continue;
      ok = eat('}');
      break;
    }
    crypto_util::cleanse(value);
    if (!ok) into.clear();
    return ok;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

base::Result<std::string> serialize_content(const Content& content) {
  std::size_t size = 64;
  for (const auto& [name, value] : content.secrets.values()) {
    if (!base::utf8::valid(name) || !base::utf8::valid(value))
      return base::fail("a secret name or value is not valid UTF-8");
    size += 6 * (name.size() + value.size()) + 6;
  }
  std::string out;
  out.reserve(size);
  out += "{\"generation\":";
  out += std::to_string(content.generation);
  out += ",\"secrets\":{";
  bool first = true;
  for (const auto& [name, value] : content.secrets.values()) {
    if (!first) out.push_back(',');
    first = false;
    append_escaped(out, name);
    out.push_back(':');
    append_escaped(out, value);
  }
  out += "}}";
  return out;
}

base::Result<Content> parse_content(std::string_view text) { return Reader(text).read(); }

}  // namespace secret_file
