// minisign signatures (Ed25519) of update packages, verified with OpenSSL.
//
// The public key and the signature come as the Base64 text of their files: the key file
// is an "untrusted comment:" line and a line of Base64 ("Ed", 8 key id bytes, 32 key
// bytes); the signature file is an "untrusted comment:" line, a line of Base64 (the
// algorithm "Ed" or "ED", 8 key id bytes, 64 signature bytes), a "trusted comment:" line
// and a line of Base64 with the global signature (64 bytes). "Ed" signs the bytes
// themselves, "ED" their BLAKE2b-512 hash. Both signatures must verify: the one of the
// package and the global one over the signature bytes followed by the trusted comment.
//
// `Verifier` takes the package in pieces: "ED" hashes as they come; "Ed" needs the whole
// package, so it keeps the pieces (the caller bounds their total).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace update::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { plain, prehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the Base64 text of the key file, or the key line itself.
base::Result<PublicKey> parse_public_key(std::string_view base64_text);
// From the Base64 text of the signature file.
base::Result<Signature> parse_signature(std::string_view base64_text);

class Verifier {
 public:
  Verifier(PublicKey key, Signature signature);
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  // Checks the key id at once: an error when the signature was made by another key.
  base::Status start();
  void update(std::span<const std::uint8_t> piece);
  void update(std::string_view piece);
  // Both signatures; an error names which failed.
  base::Status finish();

 private:
  PublicKey key_;
  Signature sig_;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  std::vector<std::uint8_t> kept_;
};

// The whole check of one package in memory.
base::Status verify(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data);

}  // namespace update::minisign
