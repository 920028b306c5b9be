#pragma once

// What a dry run reports of a local image's inspection. The image's
// environment (Config.Env, ContainerConfig.Env) often carries passwords and
// keys, which must reach neither the log nor the server.

#include <string>
#include <string_view>

namespace halvane::installer {

// The output of "docker image inspect" with the value of every entry of an
// "Env" list, wherever one stands in the JSON, made "***" ("KEY=value"
// becomes "KEY=***"; an entry without "=" is a name alone and stays). Output
// with nothing to hide is returned as docker printed it; otherwise its JSON
// is written again (two-space indentation, keys in order), and the lines
// before it (docker's warnings) are kept as they are. Output whose JSON
// cannot be read could hide an environment anywhere: it is withheld, and a
// line saying so stands in its place.
std::string withEnvironmentHidden(std::string_view output);

}  // namespace halvane::installer
