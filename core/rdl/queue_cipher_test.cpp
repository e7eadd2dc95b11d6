#include "core/rdl/queue_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace rdl {
namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(v(hex[i]) << 4 | v(hex[i + 1])));
  return out;
}

QueueKey test_key(std::uint8_t first) {
  QueueKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(QueueCipher, Rfc8439AeadVector) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::array<std::uint8_t, 12> nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const Bytes want_ct = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116");
  const Bytes want_tag = from_hex("1ae10b594f09e26a7e902ecbd0600691");
  const QueueKey key = test_key(0x80);
  Bytes sealed = queue_cipher_detail::seal_raw(key, nonce, aad, as_bytes(plaintext));
  ASSERT_EQ(sealed.size(), plaintext.size() + kQueueSealOverhead);
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 12), Bytes(nonce.begin(), nonce.end()));
  EXPECT_EQ(Bytes(sealed.begin() + 12, sealed.end() - 16), want_ct);
  EXPECT_EQ(Bytes(sealed.end() - 16, sealed.end()), want_tag);
  auto opened = queue_cipher_detail::open_raw(key, aad, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
}

TEST(QueueCipher, SealOpenRoundTripWithInjectedNonce) {
  const QueueKey key = test_key(1);
  int draws = 0;
  auto counting = [&](std::span<std::uint8_t> out) {
    ++draws;
    std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(draws));
  };
  Bytes a = queue_cipher_seal(key, as_bytes("hello"), counting);
  Bytes b = queue_cipher_seal(key, as_bytes("hello"), counting);
  EXPECT_EQ(draws, 2);
  EXPECT_NE(a, b);  // a new nonce for every seal
  EXPECT_EQ(a.size(), 5u + 28u);
  for (const Bytes& s : {a, b}) {
    auto p = queue_cipher_open(key, s);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p->begin(), p->end()), "hello");
  }
  Bytes empty = queue_cipher_seal(key, std::string_view());
  EXPECT_EQ(empty.size(), 28u);
  auto p = queue_cipher_open(key, empty);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->empty());
}

TEST(QueueCipher, RefusesShortChangedForeignAndUnlabelled) {
  const QueueKey key = test_key(1);
  Bytes sealed = queue_cipher_seal(key, std::string_view("queue record"));
  EXPECT_FALSE(queue_cipher_open(key, Bytes(11, 0)));
  EXPECT_FALSE(queue_cipher_open(key, Bytes(12, 0)));
  EXPECT_FALSE(queue_cipher_open(key, Bytes(27, 0)));
  EXPECT_FALSE(queue_cipher_open(key, Bytes()));
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes flipped = sealed;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(queue_cipher_open(key, flipped)) << "bit flipped at byte " << i;
  }
  EXPECT_FALSE(queue_cipher_open(test_key(2), sealed));
  // Sealed with empty associated data: refused (no downgrade to unlabelled records).
  std::array<std::uint8_t, 12> nonce{};
  Bytes unlabelled = queue_cipher_detail::seal_raw(key, nonce, {}, as_bytes("queue record"));
  EXPECT_TRUE(queue_cipher_detail::open_raw(key, {}, unlabelled));
  EXPECT_FALSE(queue_cipher_open(key, unlabelled));
  QueueCipher cipher(key);
  auto via_object = cipher.open(cipher.seal(std::string_view("x")));
  ASSERT_TRUE(via_object);
  EXPECT_EQ(via_object->size(), 1u);
}

}  // namespace
}  // namespace rdl
