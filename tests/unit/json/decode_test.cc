// Decoding hostile input: every byte sequence is decoded or rejected with one of our texts,
// whatever its shape, without deep recursion anywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

constexpr std::size_t kBodyBytes = 1 << 20;

bool is_our_text(const std::string& t) {
  return t.starts_with("invalid character '") || t == "unexpected end of JSON input" ||
         t.starts_with("json: cannot unmarshal number ");
}

// Decodes body and, when it succeeds, prints it; returns the printed size or the error.
std::string run(std::string_view body) {
  auto doc = decode(body);
  if (!doc) {
    EXPECT_TRUE(is_our_text(doc.error().text)) << doc.error().text;
    return doc.error().text;
  }
  std::string out;
  print(out, doc->root());
  return "printed " + std::to_string(out.size());
}

TEST(HostileInput, RandomBytes) {
  std::mt19937_64 rng(7);
  std::string body(kBodyBytes, '\0');
  for (char& c : body) c = static_cast<char>(rng());
  run(body);
  // Random bytes drawn from the grammar's own alphabet get further before failing.
  const std::string alphabet = "[]{},:\"\\ 0123456789.eE+-truefalsn\x80\xff";
  for (int round = 0; round < 200; ++round) {
    std::string s(64 + rng() % 4096, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    run(s);
  }
}

TEST(HostileInput, AMillionTinyNumbers) {
  std::string body = "[";
  while (body.size() < kBodyBytes - 3) body += "0,";
  body += "0]";
  EXPECT_EQ(run(body), "printed " + std::to_string(body.size()));  // "0 " for each "0,"
}

TEST(HostileInput, InvalidUtf8Everywhere) {
  std::string body = "{";
  for (int i = 0; body.size() < kBodyBytes - 100; ++i) {
    body += "\"\xFF" + std::to_string(i) + "\xC0\":\"\xED\xA0\x80\\ud800\xE2\x82\",";
  }
  body += "\"end\":0}";
  run(body);
  // Outside strings, such bytes are syntax errors.
  EXPECT_EQ(run("[1,\xFF]"), "invalid character '\xC3\xBF' looking for beginning of value");
}

TEST(HostileInput, DeepNestingAcrossKinds) {
  // 10000 levels alternating lists and objects, each holding a null beside the next level.
  std::string body;
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i)
    body += i % 2 ? "{\"k\":null,\"n\":" : "[null,";
  body += "1";
  for (std::size_t i = kMaxNestingDepth; i-- > 0;) body += i % 2 ? "}" : "]";
  EXPECT_TRUE(run(body).starts_with("printed "));
}

TEST(HostileInput, HugeStringsAndKeys) {
  std::string body = "{\"" + std::string(kBodyBytes / 2, 'k') + "\":\"" +
                     std::string(kBodyBytes / 4, 'v') + "\\n\"}";
  auto doc = decode(body);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root().object()[0].value.string().size(), kBodyBytes / 4 + 1);
}

}  // namespace
}  // namespace jr::json
