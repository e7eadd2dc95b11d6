// Readers of the documents the session layer keeps: the session record stored in the
// credential store, the plaintext of the secret file's protected part, and the
// device-state file. Pure: no side effects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace session {

// The stored session record as it is read back. Texts are taken as they are; their
// consumers check them.
struct SessionSecrets {
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;
  std::optional<std::string> device_id;
  std::optional<std::string> functions_url;
  std::optional<std::string> consent;
  bool device_key_presence_protected = false;
  std::optional<std::string> device_key_service;
  std::optional<std::string> ownership;
  std::optional<std::uint16_t> otlp_port;
};

// Reads the whole stored text: one object, every member optional, unknown members
// skipped, a known member repeated or mistyped refuses the text, only white space after it.
base::Result<SessionSecrets> deserialize_secrets(std::string_view text);

}  // namespace session

namespace secret_file {

// A secret value whose whole allocation is overwritten with zero bytes when it is released
// (destroyed, replaced or moved from).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view value) : text_(value) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  void wipe() noexcept;
  std::string text_;
};

// Secrets by name, ordered by name.
using SecretMap = std::map<std::string, SecretText, std::less<>>;

struct Content {
  std::uint64_t generation = 0;
  SecretMap secrets;
};

// Reads the plaintext of the secret file's protected part: exactly the members
// `generation` (0 to 2^64-1) and `secrets` (an object of strings; a name given twice keeps
// its later value). Any other member refuses the document. On failure every secret value
// read so far is wiped before it is released.
base::Result<Content> deserialize_content(std::string_view plaintext);

// Overwrites the bytes of a text with zeros in a way the compiler keeps.
void wipe_text(std::string& text) noexcept;

}  // namespace secret_file

namespace device_state {

// The display identity kept beside the session, as its file is read back. A null member
// and an absent one are the same none.
struct DeviceState {
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> user_email;
  std::optional<std::string> user_locale;
  bool operator==(const DeviceState&) const = default;
};

// Reads the device-state file: one object, the four members optional texts (or null),
// unknown members skipped, a known member repeated or mistyped refuses the document.
base::Result<DeviceState> deserialize(std::string_view bytes);

}  // namespace device_state
