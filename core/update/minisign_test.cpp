#include "core/update/minisign.h"

#include <gtest/gtest.h>

#include "core/update/update_testing.h"

namespace update::minisign {
namespace {

using namespace update::testing;

TEST(Minisign, SignaturesOfTheRealProgram) {
  TempDir dir;
  const Keys keys = make_keys(dir.path());
  const Keys other = make_keys(dir.path(), "other");
  const fs::path file = dir.path() / "package.bin";
  write_all(file, std::string(100000, 'p') + "end");
  const std::string data = read_all(file);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string sig = sign(keys, file, legacy);
    EXPECT_TRUE(verify(keys.public_b64, sig, data));
    auto parsed = parse_signature(sig);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->algorithm, legacy ? Algorithm::plain : Algorithm::prehashed);

    struct Case {
      std::string name, key, sig, data, error;
    };
    std::string tampered = data;
    tampered[5] = 'q';
    // The same signature with another trusted comment: the global signature fails.
    const std::string decoded = [&] {
      auto b = crypto_util::base64_decode_canonical(sig);
      return std::string(b->begin(), b->end());
    }();
    std::string other_comment = decoded;
    other_comment.insert(other_comment.find("\ntrusted comment: ") + 18, "x");
    const Case cases[] = {
        {"tampered package", keys.public_b64, sig, tampered, "the package signature does not match the updater's public key"},
        {"another key", other.public_b64, sig, data, "the signature was made with another key than the updater's public key"},
        {"changed trusted comment", keys.public_b64, b64(other_comment), data,
         "the global signature of the trusted comment does not match"},
        {"no Base64", keys.public_b64, "%%%", data, "the signature is not valid Base64"},
        {"not a signature", keys.public_b64, b64("hello\n"), data, "the signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
      auto st = verify(c.key, c.sig, c.data);
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

TEST(Minisign, PiecesGiveTheSameAnswer) {
  TempDir dir;
  const Keys keys = make_keys(dir.path());
  const fs::path file = dir.path() / "p";
  write_all(file, std::string(70000, 'z'));
  for (bool legacy : {false, true}) {
    Verifier v(*parse_public_key(keys.public_b64), *parse_signature(sign(keys, file, legacy)));
    ASSERT_TRUE(v.start());
    const std::string data = read_all(file);
    for (std::size_t at = 0; at < data.size(); at += 4096) v.update(std::string_view(data).substr(at, 4096));
    EXPECT_TRUE(v.finish()) << legacy;
  }
}

TEST(Minisign, PublicKeyForms) {
  TempDir dir;
  const Keys keys = make_keys(dir.path());
  auto from_file = parse_public_key(keys.public_b64);
  ASSERT_TRUE(from_file);
  auto text = crypto_util::base64_decode_canonical(keys.public_b64);
  const std::string line = std::string(text->begin(), text->end()).substr(std::string(text->begin(), text->end()).find('\n') + 1, 56);
  auto from_line = parse_public_key(line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key, from_file->key);
  EXPECT_FALSE(parse_public_key(b64("untrusted comment: x\nAAAA\n")));
}

}  // namespace
}  // namespace update::minisign
