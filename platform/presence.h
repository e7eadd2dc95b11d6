// User presence through Windows Hello: a key credential of the user that signs a challenge
// after the user has shown presence. Linux has no such facility: platform_hello() reports
// it as not present and every key operation fails with kNotSupported. FakeHello stands in
// for it in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>
#include <vector>

namespace hello {

enum class HelloAvailability : std::uint8_t {
  available = 0,
  device_not_present = 1,
  not_configured = 2,
  disabled_by_policy = 3,
  device_busy = 4,
  unknown = 5,
};

// HRESULTs of the key operations.
using HResult = std::int32_t;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);            // E_FAIL
inline constexpr HResult kNoKey = static_cast<HResult>(0x8009000D);           // NTE_NO_KEY
inline constexpr HResult kNotSupported = static_cast<HResult>(0x80090029);    // NTE_NOT_SUPPORTED
inline constexpr HResult kUserCancelled = static_cast<HResult>(0x80090036);   // NTE_USER_CANCELLED
inline constexpr HResult kDeviceNotReady = static_cast<HResult>(0x80090030);  // NTE_DEVICE_NOT_READY

using Signature = std::vector<std::uint8_t>;

// The three operations the presence wrap needs.
class HelloOps {
 public:
  virtual ~HelloOps() = default;
  virtual HelloAvailability availability() = 0;
  // Makes sure the user's key credential exists (creating it may prompt the user).
  virtual std::expected<void, HResult> ensure_key(bool allow_prompt) = 0;
  // Signs the challenge with the key credential (may prompt the user).
  virtual std::expected<Signature, HResult> sign_challenge(std::span<const std::uint8_t> challenge) = 0;
};

// The operations of this platform: on Linux, device_not_present and kNotSupported.
HelloOps& platform_hello();

// A Windows Hello for tests: a key credential that signs deterministically (the same
// challenge gives the same signature while the key lives), with availability, key creation
// and signing failures that tests set.
class FakeHello final : public HelloOps {
 public:
  HelloAvailability availability() override {
    std::lock_guard lock(mu_);
    ++availability_calls_;
    return availability_;
  }
  std::expected<void, HResult> ensure_key(bool) override {
    std::lock_guard lock(mu_);
    if (create_failure_ != 0) return std::unexpected(create_failure_);
    if (!has_key_) {
      has_key_ = true;
      ++generation_;
    }
    return {};
  }
  std::expected<Signature, HResult> sign_challenge(std::span<const std::uint8_t> challenge) override {
    std::lock_guard lock(mu_);
    ++sign_calls_;
    if (sign_failure_ != 0) return std::unexpected(sign_failure_);
    if (!has_key_) return std::unexpected(kNoKey);
    Signature sig(signature_size_);
    std::uint32_t x = 0x9e3779b9u * (generation_ + 1);
    for (std::size_t i = 0; i < sig.size(); ++i) {
      const std::uint8_t c = challenge.empty() ? 0 : challenge[i % challenge.size()];
      x = (x ^ c) * 16777619u + static_cast<std::uint32_t>(i);
      sig[i] = static_cast<std::uint8_t>(x >> 13);
    }
    return sig;
  }

  void set_availability(HelloAvailability a) { std::lock_guard lock(mu_); availability_ = a; }
  void fail_create(HResult hr) { std::lock_guard lock(mu_); create_failure_ = hr; }
  void fail_sign(HResult hr) { std::lock_guard lock(mu_); sign_failure_ = hr; }
  void set_signature_size(std::size_t n) { std::lock_guard lock(mu_); signature_size_ = n; }
  // The key credential is deleted; a new one (ensure_key) signs differently.
  void delete_key() { std::lock_guard lock(mu_); has_key_ = false; }
  int sign_calls() const { std::lock_guard lock(mu_); return sign_calls_; }
  int availability_calls() const { std::lock_guard lock(mu_); return availability_calls_; }

 private:
  mutable std::mutex mu_;
  HelloAvailability availability_ = HelloAvailability::available;
  HResult create_failure_ = 0;
  HResult sign_failure_ = 0;
  std::size_t signature_size_ = 64;
  bool has_key_ = false;
  std::uint32_t generation_ = 0;
  int sign_calls_ = 0;
  int availability_calls_ = 0;
};

}  // namespace hello
