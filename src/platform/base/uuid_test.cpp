/*
 * Checks parsing, formatting and random generation against each other. Canonical text is the
 * common yardstick: accepted forms must format back to it, and random identifiers must survive a
 * round trip through it.
 */
#include "platform/base/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace halvane {
namespace {

constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, ParsesEveryAcceptedForm) {
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
  };
  for (const char* f : forms) {
    const auto id = Uuid::parse(f);
    ASSERT_TRUE(id.has_value()) << f << ": " << id.error().message;
    EXPECT_EQ(id->toString(), kCanonical) << f;
  }
}

// Inputs of an accepted length reach the later checks: the parenthesised one has 38 characters and
// fails on its braces, the "urn:uuix:" one has 45 and fails on its prefix. Others stop at the
// length check.
TEST(Uuid, RejectsEverythingElse) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810", "invalid UUID length: 8"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid UUID length: 37"},
  };
  for (const auto& c : cases) {
    const auto id = Uuid::parse(c.in);
    ASSERT_FALSE(id.has_value()) << c.in;
    EXPECT_EQ(id.error().message, c.error) << c.in;
  }
}

TEST(Uuid, NilIsTheDefault) {
  EXPECT_TRUE(Uuid{}.isNil());
  EXPECT_EQ(Uuid{}.toString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000").value().isNil());
  EXPECT_FALSE(Uuid::parse(kCanonical).value().isNil());
}

TEST(Uuid, RandomIdentifiersAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::random().value();
    const std::string text = id.toString();
    // Index 14 is the high digit of byte 6: twelve digits and two hyphens precede it.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 is the high digit of byte 8, after sixteen digits and three hyphens. Its top bits
    // are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    // insert reports false in `second` for a text already seen.
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(Uuid::parse(text).value(), id);
  }
}

}  // namespace
}  // namespace halvane
