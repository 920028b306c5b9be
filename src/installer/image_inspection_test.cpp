#include "installer/image_inspection.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/os/file.h"

namespace halvane::installer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the real "docker image inspect" printed on the test bed: an image
// without environment ("Env": null, in ContainerConfig and in Config).
std::string recordedInspection() {
  return readFile(std::string(HALVANE_TESTBED_DIR) +
                  "/samples/docker/docker-image-inspect-app.stdout")
      .value();
}

// The recorded inspection with these lists in place of the two "Env": null.
std::string withEnv(const std::string& containerEnv, const std::string& configEnv) {
  std::string text = recordedInspection();
  const std::string null = "\"Env\": null";
  const size_t first = text.find(null);
  const size_t second = text.find(null, first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  text.replace(second, null.size(), "\"Env\": " + configEnv);
  text.replace(first, null.size(), "\"Env\": " + containerEnv);
  return text;
}

json::Value parsed(std::string_view text) {
  auto value = json::decodeDocument<json::Value>(text);
  EXPECT_TRUE(value) << value.error().message << "\n" << text;
  return value.value_or(json::Value());
}

TEST(ImageInspection, EveryEnvironmentValueIsHiddenAndTheRestKept) {
  const std::string inspection =
      withEnv(R"(["PATH=/usr/bin", "DB_PASSWORD=hunter2"])",
              R"(["PATH=/usr/bin", "DB_PASSWORD=hunter2", "TOKEN=a=b=c", "EMPTY=", "NAME_ONLY"])");
  ASSERT_THAT(inspection, HasSubstr("hunter2"));

  const std::string shown = withEnvironmentHidden(inspection);

  EXPECT_THAT(shown, Not(HasSubstr("hunter2")));
  EXPECT_THAT(shown, Not(HasSubstr("a=b=c")));
  EXPECT_THAT(shown, Not(HasSubstr("/usr/bin")));
  json::Value expected = parsed(inspection);
  expected[0]["ContainerConfig"]["Env"] = {"PATH=***", "DB_PASSWORD=***"};
  expected[0]["Config"]["Env"] = {"PATH=***", "DB_PASSWORD=***", "TOKEN=***", "EMPTY=***",
                                  "NAME_ONLY"};
  EXPECT_EQ(parsed(shown), expected) << shown;
  EXPECT_TRUE(shown.ends_with("]\n")) << shown;
}

TEST(ImageInspection, WithNothingToHideTheTextIsDockersOwn) {
  for (const std::string& inspection :
       {recordedInspection(), withEnv("[]", R"(["NAME_ONLY", 7, null])"),
        std::string("[{\"Id\": \"sha256:1\"}]\n")}) {
    EXPECT_EQ(withEnvironmentHidden(inspection), inspection);
  }
}

// docker's own warnings (standard error, captured with the output) come
// before the JSON and stay as they are.
TEST(ImageInspection, LinesBeforeTheJsonAreKept) {
  const std::string warning =
      "WARNING: Error loading config file: /root/.docker/config.json: permission denied\n";
  const std::string shown =
      withEnvironmentHidden(warning + withEnv("null", R"(["API_KEY=sk-live-1"])"));
  ASSERT_TRUE(shown.starts_with(warning)) << shown;
  EXPECT_THAT(shown, Not(HasSubstr("sk-live-1")));
  EXPECT_EQ(parsed(shown.substr(warning.size()))[0]["Config"]["Env"], json::Value({"API_KEY=***"}));
}

// Wherever an environment list stands, in whatever letter case.
TEST(ImageInspection, AnEnvironmentListAnywhereIsHidden) {
  const std::string shown = withEnvironmentHidden(
      R"([{"Id": "sha256:1", "Extra": {"deeper": [{"env": ["K=secret-1"]}]}, "ENV": ["L=secret-2"]}])");
  EXPECT_THAT(shown, Not(HasSubstr("secret-")));
  EXPECT_EQ(parsed(shown), parsed(R"([{"Id": "sha256:1", "Extra": {"deeper": [{"env": ["K=***"]}]},
                       "ENV": ["L=***"]}])"));
}

// Output that cannot be read as JSON cannot be told apart from an
// environment: it is withheld.
TEST(ImageInspection, OutputThatIsNotJsonIsWithheld) {
  for (const std::string& output :
       {std::string("DB_PASSWORD=hunter2\n"), std::string("[\"Env\": [\"DB_PASSWORD=hunter2\"]\n"),
        withEnv("null", R"(["DB_PASSWORD=hunter2"])") + "trailing hunter2\n"}) {
    const std::string shown = withEnvironmentHidden(output);
    EXPECT_THAT(shown, Not(HasSubstr("hunter2"))) << output;
    EXPECT_THAT(shown, HasSubstr("withheld")) << output;
  }
}

}  // namespace
}  // namespace halvane::installer
