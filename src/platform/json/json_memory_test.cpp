// Reading JSON when memory runs out: the read fails, the process goes on.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/json/json.h"

namespace halvane {
namespace {

// A record whose list costs a mebibyte per member: a small text asks for
// gigabytes.
struct Bulky {
  std::string name;
  char padding[1 << 20];
};
constexpr auto jsonFields(json::Tag<Bulky>) {
  return std::tuple{json::field("name", &Bulky::name)};
}

struct Answer {
  std::vector<Bulky> items;
};
constexpr auto jsonFields(json::Tag<Answer>) {
  return std::tuple{json::field("items", &Answer::items)};
}

// The process's address space in bytes, from /proc/self/status.
size_t addressSpace() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Runs in a child of the death test: below a limit on its address space, a
// read that would need 4 GiB fails with an error and the child carries on.
void readUnderAMemoryLimit() {
  const rlimit limit{addressSpace() + (size_t{256} << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::string text = R"({"items":[)";
  for (int i = 0; i < 4096; ++i)
    text += i == 0 ? "{}" : ",{}";
  text += "]}";

  const auto first = json::decodeFirstValue<Answer>(text);
  const auto whole = json::decodeDocument<Answer>(text);
  const std::string expected =
      "out of memory reading " + std::to_string(text.size()) + " bytes of JSON";
  if (first || first.error().message != expected) std::_Exit(3);
  if (whole || whole.error().message != expected) std::_Exit(4);
  // What is left is enough for a read that fits.
  const auto small = json::decodeFirstValue<Answer>(R"({"items":[{"name":"a"}]})");
  if (!small || small->items.size() != 1 || small->items[0].name != "a") std::_Exit(5);
  std::_Exit(0);
}

TEST(JsonMemory, AReadThatCannotBeAllocatedFailsAndTheProcessGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readUnderAMemoryLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace halvane
