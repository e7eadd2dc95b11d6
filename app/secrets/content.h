// The plaintext of the secret file's protected part: {"generation":N,"secrets":{...}} with
// no white space and the names in byte order. Every buffer that held a value is overwritten
// with zeros before it is released.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace secret_file {

// Name to value; the values are cleared when replaced, removed or released.
class SecretMap {
 public:
  SecretMap() = default;
  SecretMap(const SecretMap&) = delete;
  SecretMap& operator=(const SecretMap&) = delete;
  SecretMap(SecretMap&& other) noexcept = default;
  SecretMap& operator=(SecretMap&& other) noexcept;
  ~SecretMap();

  const std::string* find(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  // True when the name was there.
  bool erase(std::string_view name);
  void clear();
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

struct Content {
  std::uint64_t generation = 0;
  SecretMap secrets;
};

// The compact JSON text; fails when a name or value is not valid UTF-8. The caller clears
// the text when done with it.
base::Result<std::string> serialize_content(const Content& content);

// Reads the plaintext: an object with exactly the keys `generation` (an unsigned 64-bit
// integer) and `secrets` (an object of strings; a repeated name keeps the later value),
// white space around tokens, nothing but white space after it. Another key, a repeated
// key, a missing key or a value of another type refuses it.
base::Result<Content> parse_content(std::string_view text);

}  // namespace secret_file
