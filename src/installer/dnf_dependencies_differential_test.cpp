// The DNF dependency parser finds its section by plain searches and a line's
// first word without splitting the line; the section expression it replaced,
// run through RE2's captures, and the line split into all its words, as the
// parser did before, are the oracle. The test bed's recorded dry runs, the fuzz corpus
// and texts at the section's edges, whole and damaged, must give the same
// dependency lists.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "installer/dependency_list.h"
#include "installer/dnf_dependencies.h"
#include "installer/package_names.h"
#include "platform/text.h"
#include "support/damaged_text.h"
#include "support/repository_files.h"

namespace halvane::installer {
namespace {

constexpr std::string_view kArchitectures[] = {"x86_64", "noarch", "i386", "arm64"};

// A line's package name as it was read: every word of the line split out.
std::string nameFromAllWords(std::string_view line) {
  const size_t dot = line.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view after = line.substr(dot + 1);
    for (std::string_view arch : kArchitectures) {
      if (after.starts_with(arch)) {
        line = line.substr(0, dot);
        break;
      }
    }
  }
  const std::vector<std::string_view> words = text::fields(line);
  if (words.empty()) return {};
  const std::string_view word = words.front();
  const size_t dash = word.find('-');
  if (words.size() == 1 && dash != std::string_view::npos && dash > 0 &&
      word.substr(dash + 1).find_first_of(".0123456789") != std::string_view::npos) {
    return std::string(word.substr(0, dash));
  }
  return std::string(word);
}

// The parser as it was: the section captured by the expression.
std::vector<std::string> withSectionExpression(std::string_view output,
                                               std::string_view packageName) {
  static const RE2 section("(?s)Installing dependencies:(.*?)(\\n\\n|\\z|Transaction Summary:)");
  static const RE2 summary(
      "(?s)Transaction Summary:\\s*\\n\\s*Install\\s+(\\d+) Packages?\\s*\\n"
      "((?:\\s+\\d+\\s+[a-zA-Z0-9+._-]+\\s+[a-zA-Z0-9:.]+.*\\n?)*)");
  std::vector<std::string> candidates;
  re2::StringPiece body;
  if (RE2::PartialMatch(output, section, &body)) {
    for (std::string_view rawLine : text::split(std::string_view(body), "\n")) {
      const std::string_view line = text::trimSpace(rawLine);
      if (line.empty() || text::contains(line, "Dependencies")) continue;
      if (std::string name = nameFromAllWords(line); !name.empty())
        candidates.push_back(std::move(name));
    }
  }
  re2::StringPiece listed;
  if (RE2::PartialMatch(output, summary, nullptr, &listed)) {
    for (std::string_view rawLine : text::split(std::string_view(listed), "\n")) {
      const std::string_view line = text::trimSpace(rawLine);
      if (line.empty()) continue;
      if (std::string name = nameFromAllWords(line); !name.empty() && name != packageName) {
        candidates.push_back(std::move(name));
      }
    }
  }
  return keepFirstSightings(std::move(candidates), packageName, &isRpmPackageName);
}

// Outputs at the edges of the section: each of its ends first, an end before
// the heading, the heading twice, at the very end, or cut.
const std::vector<std::string> kEdgeOutputs = {
    "Installing dependencies:\n liba x86_64 1.0-1 repo 5 k\n\nTransaction Summary:\n",
    "Installing dependencies:\n liba x86_64 1.0-1 repo 5 k\nTransaction Summary:\n\n libb\n",
    "Installing dependencies: liba.x86_64 Transaction Summary: libb.x86_64\n\n",
    "Installing dependencies:\n liba x86_64 1.0-1 repo 5 k",
    "Installing dependencies:",
    "Installing dependencies:\n\n liba x86_64 1.0-1 repo\n",
    "\n\nTransaction Summary:\nInstalling dependencies:\n liba noarch 1.0 repo\n",
    "Installing dependencies:\n liba noarch 1.0 repo\n\nInstalling dependencies:\n libb noarch 1\n",
    "Installing dependencies:\r\n liba noarch 1.0 repo\r\n\r\n libb noarch 1.0 repo\n",
    "Installing dependencies:\n liba noarch 1.0 repo\n \n libb noarch 1.0 repo\n\n",
    "Installing dependencies:\n liba noarch 1.0 repo\nTransaction Summary\n libb\n\n",
    "Installing Dependencies:\n liba noarch 1.0 repo\n\n",
    "Transaction Summary:\nInstall 2 Packages\n  1 liba 1.0\n  2 libb 2.0-1.x86_64\n",
    "Installing dependencies:\n liba noarch 1.0 repo\nTransaction Summary:\n"
    "Install  2 Packages\n  1 libb 1.0\n  2 bigapp 2.0\n",
};

// Bytes that move the section's bounds or a name's.
constexpr std::string_view kReplacements = "\n :.-x\r1\t\v";

std::vector<std::pair<std::string, std::string>> dryRunOutputs() {
  std::vector<std::pair<std::string, std::string>> outputs;
  for (const std::string& text : kEdgeOutputs)
    outputs.emplace_back("edge case", text);
  for (const char* folder : {"tests/testbed/samples/dnf", "fuzz/corpus/dependencies"}) {
    for (auto& file : halvane::testing::repositoryFiles(folder))
      outputs.push_back(std::move(file));
  }
  return outputs;
}

TEST(DnfDependencySection, PlainSearchesGiveWhatTheSectionExpressionGave) {
  size_t found = 0;
  for (const auto& [name, text] : dryRunOutputs()) {
    for (const std::string& variant :
         halvane::testing::damagedVariants(text, kReplacements, 1000)) {
      for (std::string_view requested : {"bigapp", "liba", "foo"}) {
        const std::vector<std::string> expected = withSectionExpression(variant, requested);
        found += expected.size();
        ASSERT_EQ(parseDependenciesFromDnfOutput(variant, requested), expected)
            << name << ", asked for " << requested << ":\n"
            << variant;
      }
    }
  }
  // The outputs hold dependencies, so the lists compared are not all empty.
  EXPECT_GT(found, 1000u);
}

// Every line of those outputs, whole and damaged, by itself.
TEST(DnfDependencySection, ALinesNameIsTheOneItsSplitWordsGave) {
  for (const auto& [name, text] : dryRunOutputs()) {
    for (std::string_view line : text::split(text, "\n")) {
      for (const std::string& variant :
           halvane::testing::damagedVariants(std::string(line), kReplacements, 200)) {
        ASSERT_EQ(extractPackageNameFromDnfLine(variant), nameFromAllWords(variant))
            << name << ": " << variant;
      }
    }
  }
}

}  // namespace
}  // namespace halvane::installer
