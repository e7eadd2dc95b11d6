#include "core/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/device_key/crypto_util.h"

namespace update::minisign {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string line(text.substr(start, lf - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = lf + 1;
  }
  return out;
}

base::Result<std::string> decode_text(std::string_view b64, std::string_view what) {
  std::string trimmed(b64);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.pop_back();
  auto bytes = crypto_util::base64_decode_canonical(trimmed);
  if (!bytes) return base::fail("the " + std::string(what) + " is not valid Base64");
  return std::string(bytes->begin(), bytes->end());
}

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> sig, std::span<const std::uint8_t> msg) {
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
  if (!pk) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok;
}

}  // namespace

base::Result<PublicKey> parse_public_key(std::string_view base64_text) {
  std::string key_line;
  if (auto text = decode_text(base64_text, "public key"); text && text->starts_with("untrusted comment:")) {
    const auto lines = lines_of(*text);
    if (lines.size() < 2) return base::fail("the public key has no key line");
    key_line = lines[1];
  } else {
    key_line = std::string(base64_text);  // the key line itself
  }
  auto raw = crypto_util::base64_decode_canonical(key_line);
  if (!raw || raw->size() != 42) return base::fail("the public key is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return base::fail("the public key's algorithm is not Ed25519");
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

base::Result<Signature> parse_signature(std::string_view base64_text) {
  auto text = decode_text(base64_text, "signature");
  if (!text) return std::unexpected(text.error());
  const auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
    return base::fail("the signature is not a minisign signature");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return base::fail("the signature has no trusted comment");
  auto raw = crypto_util::base64_decode_canonical(lines[1]);
  if (!raw || raw->size() != 74) return base::fail("the signature line is not a minisign signature");
  Signature s;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') s.algorithm = Algorithm::plain;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') s.algorithm = Algorithm::prehashed;
  else return base::fail("the signature's algorithm is not supported");
  std::copy_n(raw->begin() + 2, 8, s.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = crypto_util::base64_decode_canonical(lines[3]);
  if (!global || global->size() != 64) return base::fail("the global signature is not 64 bytes");
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

struct Verifier::Hash {
  EVP_MD_CTX* ctx = nullptr;
  ~Hash() { EVP_MD_CTX_free(ctx); }
};

Verifier::Verifier(PublicKey key, Signature signature) : key_(key), sig_(std::move(signature)) {}
Verifier::~Verifier() = default;

base::Status Verifier::start() {
  if (key_.key_id != sig_.key_id)
    return base::fail("the signature was made with another key than the updater's public key");
  if (sig_.algorithm == Algorithm::prehashed) {
    hash_ = std::make_unique<Hash>();
    hash_->ctx = EVP_MD_CTX_new();
    if (!hash_->ctx || EVP_DigestInit_ex(hash_->ctx, EVP_blake2b512(), nullptr) != 1)
      return base::fail("the package hash could not be started");
  }
  return {};
}

void Verifier::update(std::span<const std::uint8_t> piece) {
  if (hash_) EVP_DigestUpdate(hash_->ctx, piece.data(), piece.size());
  else kept_.insert(kept_.end(), piece.begin(), piece.end());
}

void Verifier::update(std::string_view piece) { update(crypto_util::as_bytes(piece)); }

base::Status Verifier::finish() {
  bool ok = false;
  if (hash_) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(hash_->ctx, digest.data(), &n) != 1 || n != 64)
      return base::fail("the package hash could not be computed");
    ok = ed25519_verify(key_, sig_.signature, digest);
  } else {
    ok = ed25519_verify(key_, sig_.signature, kept_);
    std::vector<std::uint8_t>().swap(kept_);
  }
  if (!ok) return base::fail("the package signature does not match the updater's public key");
  std::vector<std::uint8_t> global(sig_.signature.begin(), sig_.signature.end());
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (!ed25519_verify(key_, sig_.global_signature, global))
    return base::fail("the global signature of the trusted comment does not match");
  return {};
}

base::Status verify(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data) {
  auto key = parse_public_key(public_key_b64);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return std::unexpected(sig.error());
  Verifier v(*key, std::move(*sig));
  if (auto st = v.start(); !st) return st;
  v.update(data);
  return v.finish();
}

}  // namespace update::minisign
