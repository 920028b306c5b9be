/*
 * Drives the Docker scanner end to end against two scripted servers, an Engine on a unix socket
 * and a stub registry. A test first scripts the container list, the image inspections and the
 * manifests, then calls scan() and compares the items, the requests the servers saw and the
 * collected warnings. The replies must be in place before the scan, because the scanner fetches
 * everything while it runs. The last two tests turn to availability and to making a scanner from
 * the environment.
 */
#include "scanner/docker_scanner.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/terminal.h"
#include "support/line_sink.h"
#include "support/scoped_env.h"
#include "support/stub_registry.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::scanner {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Reply;
using testing::StubRegistry;
using testing::TempDir;
using testing::TestServer;

// Digests of one repeated character keep the shortened forms easy to predict: the first 12
// characters of kOld are "sha256:11111", and the 12 after the algorithm of kNew are
// "222222222222". kId and kNewId serve as image IDs, kAmd64 as the digest of a platform's entry in
// an index.
const std::string kOld = "sha256:" + std::string(64, '1');
const std::string kNew = "sha256:" + std::string(64, '2');
const std::string kId = "sha256:" + std::string(64, 'c');
const std::string kNewId = "sha256:" + std::string(64, 'd');
const std::string kAmd64 = "sha256:" + std::string(64, 'a');
constexpr std::string_view kManifestType = "application/vnd.docker.distribution.manifest.v2+json";
constexpr std::string_view kIndexType = "application/vnd.oci.image.index.v1+json";

struct Container {
  std::string id;
  std::vector<std::string> names;
  std::string image;
  std::string state = "running";
};

// Lists the requests in the order the server holds them, query included, so a test can pin down
// the exact sequence and not just the number.
std::vector<std::string> requestLines(const TestServer& server) {
  std::vector<std::string> lines;
  for (const auto& r : server.requests())
    lines.push_back(r.method + " " + r.target);
  return lines;
}

// Doubled braces in the format string come out as single ones. The strings get their quotation
// marks from json::quote, so the template has none around them. No containers gives "[]".
std::string containerList(const std::vector<Container>& containers) {
  std::vector<std::string> entries;
  for (const Container& c : containers) {
    std::vector<std::string> names;
    for (const auto& n : c.names)
      names.push_back(json::quote(n));
    entries.push_back(fmt::format(
        R"({{"Id":{},"Names":[{}],"Image":{},"ImageID":"sha256:x","State":{},"Status":"Up"}})",
        json::quote(c.id), fmt::join(names, ","), json::quote(c.image), json::quote(c.state)));
  }
  return fmt::format("[{}]", fmt::join(entries, ","));
}

// A Docker Engine on a unix socket and a registry on 127.0.0.1, both scripted.
class DockerScannerTest : public ::testing::Test {
 protected:
  // The paths scripted by the helpers below start with /v1.41, the version announced here, so the
  // two have to be changed together.
  DockerScannerTest() {
    engine_.reply("GET", "/_ping", Reply::code(200, "OK").header("Api-Version", "1.41"));
  }

  // The host is asked of the running stub, so image names and expected texts are built through
  // this function and not written as constants.
  std::string ref(std::string_view repositoryAndTag) const {
    return registry_.host() + "/" + std::string(repositoryAndTag);
  }

  // The scanner asks for "containers/json?all=1", yet the reply is scripted without the query: the
  // server matches it by path.
  void containers(const std::vector<Container>& list) {
    engine_.reply("GET", "/v1.41/containers/json", Reply::json(200, containerList(list)));
  }

  // An empty repoDigests list stands for an image that was never pulled or pushed, which leaves
  // the scanner just the ID to compare.
  void image(const std::string& reference, const std::string& id,
             const std::vector<std::string>& repoDigests) {
    std::vector<std::string> quoted;
    for (const auto& d : repoDigests)
      quoted.push_back(json::quote(d));
    engine_.reply("GET", "/v1.41/images/" + reference + "/json",
                  Reply::json(200, fmt::format(R"({{"Id":{},"Created":"2026-01-01T00:00:00Z",)"
                                               R"("RepoTags":[],"RepoDigests":[{}],"Size":6}})",
                                               json::quote(id), fmt::join(quoted, ","))));
  }

  Result<std::vector<model::UpdateReportItem>> scan() { return scanner_.scan(warnings_.sink()); }

  // Counts requests of all kinds, so 0 shows that the registry was not contacted at all.
  std::size_t registryRequests() const { return registry_.server().requestCount(); }

  // The order of these members matters: the socket path needs the directory, the Engine needs the
  // path, and the scanner needs both servers. Destruction runs the other way, so the scanner goes
  // before the servers it talks to.
  TempDir dir_;
  std::string socket_ = dir_.file("docker.sock");
  TestServer engine_{TestServer::UnixSocket{socket_}};
  StubRegistry registry_;
  // Built from an explicit configuration and not by fromEnvironment(), so the DOCKER_HOST of the
  // machine running the tests has no say.
  DockerScanner scanner_{
      DockerEngineClient(DockerEngineConfig{
          .host = "unix://" + socket_, .socketPath = socket_, .baseUrl = "http://docker"}),
      std::make_unique<RegistryClient>(registry_.endpoints())};
  testing::LineSink warnings_;
  terminal::Capture output_;  // where the scanner itself writes nothing
};

TEST_F(DockerScannerTest, NoContainersNoItems) {
  containers({});
  auto items = scan();
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_THAT(*items, IsEmpty());
  EXPECT_EQ(registryRequests(), 0u);
}

// Three containers share one reference. They are folded into one item that describes the first in
// the list; the other two, one of them stopped, leave no trace in it.
TEST_F(DockerScannerTest, ContainersOfOneImageGiveOneLookupAndOneItemForTheFirst) {
  const std::string app = ref("team/app:1.4");
  containers({{"0123456789abcdef0123", {"/web", "/web-alias"}, app},
              {"fedcba9876543210fedc", {"/worker"}, app, "exited"},
              {"00000000000000000000", {"/db"}, app}});
  image(app, kId, {ref("team/app@") + kOld});
  registry_.serveManifest("team/app", "1.4", kNew, kManifestType);

  auto items = scan();
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  // The two versions are shortened differently. The current one is the first 12 characters of the
  // digest with its algorithm, "sha256:11111"; the available one is the 12 digits after the colon.
  // The container ID is cut from 20 characters to "0123456789ab".
  EXPECT_EQ(json::encode((*items)[0]).value(),
            fmt::format(R"({{"package_type":"docker_image","package_name":"{0}",)"
                        R"("package_description":"Container: /web, /web-alias",)"
                        R"("current_version":"sha256:11111","available_version":"222222222222",)"
                        R"("severity":"moderate","cve_list":null,"kb_id":"",)"
                        R"("repository_source":"{1}","size_bytes":0,"metadata":{{)"
                        R"("container_id":"0123456789ab","container_names":["/web","/web-alias"],)"
                        R"("container_state":"running","image_created":"2026-01-01T00:00:00Z",)"
                        R"("local_full_digest":"{2}","remote_digest":"{3}"}}}})",
                        app, ref("team/app"), kOld, kNew));
  // For a plain manifest the digest from the HEAD answer settles the matter, so its body is not
  // fetched. An index needs the GET as well, as a later test shows.
  EXPECT_EQ(registry_.manifestRequests("HEAD"), 1u);
  EXPECT_EQ(registry_.manifestRequests("GET"), 0u);
  EXPECT_THAT(warnings_.lines, IsEmpty());
}

// A reference without a tag is looked up as "latest" while the item keeps the name as the
// container gave it. An ID shorter than 12 characters, like "abc", is reported whole.
TEST_F(DockerScannerTest, StoppedContainerIsCheckedLikeARunningOne) {
  containers({{"abc", {"/old"}, ref("team/app"), "exited"}});
  image(ref("team/app"), kId, {ref("team/app@") + kOld});
  registry_.serveManifest("team/app", "latest", kNew, kManifestType);

  auto items = scan().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].metadata->members().at("container_state"), "exited");
  EXPECT_EQ(items[0].metadata->members().at("container_id"), "abc");
  EXPECT_EQ(items[0].packageName, ref("team/app"));
  EXPECT_THAT(requestLines(registry_.server()), ElementsAre("HEAD /v2/team/app/manifests/latest"));
}

TEST_F(DockerScannerTest, UnchangedDigestTakesOneHeadAndNoGet) {
  containers({{"abc", {"/app"}, ref("team/app:1.4")}});
  // The first entry belongs to another repository and carries kNew. Comparing with it instead of
  // the entry for team/app would report an update, since the registry serves kOld.
  image(ref("team/app:1.4"), kId, {ref("team/other@") + kNew, ref("team/app@") + kOld});
  registry_.serveManifest("team/app", "1.4", kOld, kManifestType);

  EXPECT_THAT(scan().value(), IsEmpty());
  EXPECT_EQ(registry_.manifestRequests("HEAD"), 1u);
  EXPECT_EQ(registry_.manifestRequests("GET"), 0u);
  EXPECT_THAT(warnings_.lines, IsEmpty());
}

TEST_F(DockerScannerTest, IndexEntryOfThisPlatformCountsAsUpToDate) {
  // The containerd image store records the platform's manifest, not the index.
  const std::string index =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
      R"({"digest":"sha256:attestation","platform":{"architecture":"unknown","os":"unknown"}},)"
      R"({"digest":")" +
      kAmd64 + R"(","platform":{"architecture":"amd64","os":"linux"}}]})";
  // Both tags answer with the index's digest kNew, which neither local image has, so the scanner
  // must read the index. It lists kAmd64, which makes the first image current; the second holds
  // kOld, which is not listed, and is reported.
  registry_.serveManifest("team/multi", "latest", kNew, kIndexType, index);
  containers({{"abc", {"/current"}, ref("team/multi")}, {"def", {"/stale"}, ref("team/multi:v1")}});
  image(ref("team/multi"), kId, {ref("team/multi@") + kAmd64});
  image(ref("team/multi:v1"), kId, {ref("team/multi@") + kOld});
  registry_.serveManifest("team/multi", "v1", kNew, kIndexType, index);

  auto items = scan().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].packageName, ref("team/multi:v1"));
  EXPECT_EQ(items[0].metadata->members().at("remote_digest"), kNew)
      << "the index's digest is reported";
  EXPECT_EQ(items[0].metadata->members().at("local_full_digest"), kOld);
  // The GET follows the HEAD of the same reference, because the index is read after the plain
  // digest comparison has failed.
  EXPECT_THAT(
      requestLines(registry_.server()),
      ElementsAre("HEAD /v2/team/multi/manifests/latest", "GET /v2/team/multi/manifests/latest",
                  "HEAD /v2/team/multi/manifests/v1", "GET /v2/team/multi/manifests/v1"));
}

TEST_F(DockerScannerTest, ImageWithoutRepositoryDigestIsComparedByItsId) {
  // Loaded from an archive: only the ID, a config digest, is known.
  const std::string manifest = R"({"schemaVersion":2,"config":{"digest":")" + kId + R"("}})";
  // Both tags serve a manifest with the same config digest, kId. The image for 1.0 has that ID and
  // is current, although the manifest's own digest, kOld, is something else.
  registry_.serveManifest("team/loaded", "1.0", kOld, kManifestType, manifest);
  registry_.serveManifest("team/loaded", "2.0", kNew, kManifestType, manifest);
  containers(
      {{"abc", {"/same"}, ref("team/loaded:1.0")}, {"def", {"/newer"}, ref("team/loaded:2.0")}});
  image(ref("team/loaded:1.0"), kId, {});
  // This repository digest equals what the registry serves but belongs to another host, so it must
  // not count. The scanner falls back to the ID, and kNewId differs from the config digest kId: an
  // update.
  image(ref("team/loaded:2.0"), kNewId, {"elsewhere.example/team/loaded@" + kNew});

  auto items = scan().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].packageName, ref("team/loaded:2.0"));
  EXPECT_EQ(items[0].currentVersion, "sha256:ddddd");
  // The local side reports the image ID that was compared, while the remote side still reports the
  // manifest's digest and not the config digest.
  EXPECT_EQ(items[0].metadata->members().at("local_full_digest"), kNewId);
  EXPECT_EQ(items[0].metadata->members().at("remote_digest"), kNew);
}

// Five references that name fixed content: by digest, by tag and digest, by full ID, by the ID's
// bare 64 digits and by its first 12. There is no tag to follow, so no newer image can exist for
// them.
TEST_F(DockerScannerTest, PinnedReferencesAndImageIdsAreNotLookedUp) {
  const std::string shortId = "cccccccccccc";
  containers({{"a", {"/pinned"}, ref("team/app@") + kOld},
              {"b", {"/pinned-tag"}, ref("team/app:1.4@") + kOld},
              {"c", {"/by-id"}, kId},
              {"d", {"/by-bare-id"}, kId.substr(7)},
              {"e", {"/by-short-id"}, shortId}});
  // A short ID could also be a repository name, so the scanner has to inspect the image to tell.
  // Here the answer's ID begins with the same 12 digits.
  image(shortId, kId, {});

  EXPECT_THAT(scan().value(), IsEmpty());
  EXPECT_EQ(registryRequests(), 0u);
  EXPECT_THAT(warnings_.lines, IsEmpty());
  // The exact list shows that the other four references were recognised from their text, without
  // asking the Engine.
  EXPECT_THAT(requestLines(engine_), ElementsAre("GET /_ping", "GET /v1.41/containers/json?all=1",
                                                 "GET /v1.41/images/" + shortId + "/json"));
}

TEST_F(DockerScannerTest, UninspectableImageIsSkippedSilently) {
  containers({{"a", {"/gone"}, ref("team/gone:1")}, {"b", {"/app"}, ref("team/app:1")}});
  // With no local image there is nothing to compare, so the registry is not asked about it either.
  // The container after it must still be checked.
  engine_.reply("GET", "/v1.41/images/" + ref("team/gone:1") + "/json",
                Reply::json(404, R"({"message":"no such image"})"));
  image(ref("team/app:1"), kId, {ref("team/app@") + kOld});
  registry_.serveManifest("team/app", "1", kNew, kManifestType);

  auto items = scan().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].packageName, ref("team/app:1"));
  EXPECT_THAT(requestLines(registry_.server()), ElementsAre("HEAD /v2/team/app/manifests/1"));
  EXPECT_THAT(warnings_.lines, IsEmpty());
}

TEST_F(DockerScannerTest, RegistryFailureIsHandedOverAsAWarningAndTheScanGoesOn) {
  // Two containers use the failing image but one warning is expected, so a failed lookup is not
  // repeated for the same reference. The third container shows that the loop continues.
  containers({{"a", {"/private"}, ref("team/private:1")},
              {"b", {"/again"}, ref("team/private:1")},
              {"c", {"/app"}, ref("team/app:1")}});
  image(ref("team/private:1"), kId, {ref("team/private@") + kOld});
  image(ref("team/app:1"), kId, {ref("team/app@") + kOld});
  registry_.server().reply("HEAD", "/v2/team/private/manifests/1", Reply::code(401));
  registry_.serveManifest("team/app", "1", kNew, kManifestType);

  auto items = scan().value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].packageName, ref("team/app:1"));
  EXPECT_THAT(warnings_.lines,
              ElementsAre(fmt::format(
                  "<4>Warning: Failed to check registry for {0}:1: failed to fetch manifest: "
                  "unauthorized: authentication failed for {0}:1",
                  ref("team/private"))));
  // The warning reaches the caller through the sink alone; nothing is printed by the scanner
  // itself.
  EXPECT_EQ(output_.text(), "");
}

// A registry's texts are handed over as they came (the caller escapes them
// for where it writes), and a digest that is none yields a warning, not an
// update item.
TEST_F(DockerScannerTest, HostileRegistryAnswersAreWarnedAbout) {
  containers({{"a", {"/app"}, ref("team/app:1")}, {"b", {"/other"}, ref("team/other:1")}});
  image(ref("team/app:1"), kId, {ref("team/app@") + kOld});
  image(ref("team/other:1"), kId, {ref("team/other@") + kOld});
  // The header's value has 64 digits after a colon but is not a digest, so the check must look at
  // more than its length.
  registry_.server().reply(
      "HEAD", "/v2/team/app/manifests/1",
      Reply::code(200).header("Docker-Content-Digest", "x:\x1b[31m" + std::string(64, '2')));
  // A HEAD answer without a digest header makes the client try a GET, whose status 500 and body
  // then form the cause in the warning.
  registry_.server().reply("HEAD", "/v2/team/other/manifests/1", Reply::code(200));
  registry_.server().reply("GET", "/v2/team/other/manifests/1",
                           Reply::code(500, "\x1b]0;owned\x07\nWarning: forged"));

  auto items = scan().value();
  EXPECT_THAT(items, IsEmpty());
  // The rejected digest is quoted, so its escape character appears as the four characters \x1b.
  // The error body is passed on raw, with its control characters and line feed.
  EXPECT_THAT(warnings_.lines,
              ElementsAre(fmt::format("<4>Warning: Failed to check registry for {}:1: failed to "
                                      "fetch manifest: registry gave an invalid digest: "
                                      "\"x:\\x1b[31m{}\"",
                                      ref("team/app"), std::string(64, '2')),
                          fmt::format("<4>Warning: Failed to check registry for {}:1: failed to "
                                      "fetch manifest: manifest request failed with status 500: "
                                      "\x1b]0;owned\x07\nWarning: forged",
                                      ref("team/other"))));
  EXPECT_EQ(output_.text(), "");
}

TEST_F(DockerScannerTest, TwoReferencesToOneTagShareTheCachedAnswer) {
  // The two references differ as text, so there are two items, but both mean the tag "latest" and
  // the second is answered without another request.
  containers({{"a", {"/short"}, ref("team/app")}, {"b", {"/long"}, ref("team/app:latest")}});
  image(ref("team/app"), kId, {ref("team/app@") + kOld});
  image(ref("team/app:latest"), kId, {ref("team/app@") + kOld});
  registry_.serveManifest("team/app", "latest", kNew, kManifestType);

  auto items = scan().value();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].packageName, ref("team/app"));
  EXPECT_EQ(items[1].packageName, ref("team/app:latest"));
  EXPECT_EQ(registryRequests(), 1u);
}

// A failed listing is an error and not an empty list, which would read as "no updates". The
// Engine's own message is kept at the end.
TEST_F(DockerScannerTest, ListingFailureFailsTheScan) {
  engine_.reply("GET", "/v1.41/containers/json",
                Reply::json(500, R"({"message":"daemon is shutting down"})"));
  auto items = scan();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message,
            "failed to list containers: Error response from daemon: daemon is shutting down");
}

// Availability needs both a docker program on the PATH and a ping that succeeds. The test breaks
// one condition at a time, so each false result has a single cause.
TEST_F(DockerScannerTest, AvailableWithDockerOnPathAndAnEngineThatAnswers) {
  TempDir bin;
  bin.write("docker", "#!/bin/sh\nexit 0\n", 0755);
  testing::ScopedEnv path("PATH", bin.path());
  EXPECT_TRUE(scanner_.isAvailable());

  // Scripting the same path again replaces the earlier reply, here with a ping that fails.
  engine_.reply("GET", "/_ping", Reply::code(500, "not ready"));
  EXPECT_FALSE(scanner_.isAvailable());

  // The ping is made to succeed again first, so the last check can fail just for the PATH, which
  // now names a directory without a docker program.
  engine_.reply("GET", "/_ping", Reply::code(200, "OK"));
  testing::ScopedEnv noDocker("PATH", dir_.path());
  EXPECT_FALSE(scanner_.isAvailable()) << "no docker tool on the path";
}

TEST(DockerScanner, EngineThatDoesNotAnswerIsNotAvailable) {
  TempDir dir;
  dir.write("docker", "#!/bin/sh\nexit 0\n", 0755);
  testing::ScopedEnv env;
  // The directory has a docker program but nothing listens on the socket. Making the scanner still
  // succeeds, since that does not connect; the missing Engine shows in isAvailable().
  env.set("PATH", dir.path()).set("DOCKER_HOST", "unix://" + dir.file("docker.sock"));
  env.unset("DOCKER_API_VERSION").unset("DOCKER_TLS_VERIFY");
  auto scanner = DockerScanner::fromEnvironment();
  ASSERT_TRUE(scanner) << scanner.error().message;
  EXPECT_FALSE(scanner->isAvailable());

  // An address the Engine client does not accept makes fromEnvironment() itself fail, unlike a
  // socket that is merely silent.
  env.set("DOCKER_HOST", "ssh://admin@host");
  EXPECT_FALSE(DockerScanner::fromEnvironment()) << "no scanner without an Engine client";
}

}  // namespace
}  // namespace halvane::scanner
