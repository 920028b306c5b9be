// What "rpm -q --queryformat ..." prints as the installed-version lookups
// read it. The first byte sets the number of fields a row has (1 to 4).

#include "fuzz/fuzz_support.h"
#include "packages/rpm_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  if (size == 0) return 0;
  const size_t fieldCount = 1 + data[0] % 4;
  const std::string_view text = asText(data + 1, size - 1);

  packages::RpmAnswer answer;
  packages::readRpmOutput(text, fieldCount, answer);
  FUZZ_CHECK(answer.complete, std::string(text));
  // Each whole line gives a row or a name, at most.
  size_t lines = 0;
  for (char c : text)
    lines += c == '\n' ? 1 : 0;
  FUZZ_CHECK(answer.rows.size() + answer.notInstalled.size() <= lines, std::string(text));
  for (const auto& row : answer.rows) {
    FUZZ_CHECK(row.size() == fieldCount, std::string(text));
    for (const std::string& field : row)
      FUZZ_CHECK(field.find_first_of("\t\n") == std::string::npos, field);
  }
  for (const std::string& name : answer.notInstalled) {
    FUZZ_CHECK(!name.empty() && name.find('\n') == std::string::npos, name);
    FUZZ_CHECK(text.find("package " + name + " is not installed\n") != std::string_view::npos,
               name);
  }
  return 0;
}
