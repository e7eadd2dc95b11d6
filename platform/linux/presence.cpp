#include "platform/presence.h"

namespace hello {
namespace {

class LinuxHello final : public HelloOps {
 public:
  HelloAvailability availability() override { return HelloAvailability::device_not_present; }
  std::expected<void, HResult> ensure_key(bool) override { return std::unexpected(kNotSupported); }
  std::expected<Signature, HResult> sign_challenge(std::span<const std::uint8_t>) override {
    return std::unexpected(kNotSupported);
  }
};

}  // namespace

HelloOps& platform_hello() {
  static LinuxHello ops;
  return ops;
}

}  // namespace hello
