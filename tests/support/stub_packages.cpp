#include "support/stub_packages.h"

namespace halvane::testing {
namespace {

// Prints, for every name after "--", the package's line in FORMAT (a printf
// format of the name and the version) or, when it is not installed, MISSING
// (of the name as asked). A name asked with the architecture SUFFIX is the
// package without it. Shell built-ins only.
std::string queryStub(const std::string& database, std::string_view format,
                      std::string_view missing, std::string_view suffix) {
  return "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done; shift\n"
         "status=0\n"
         "for asked in \"$@\"; do\n"
         "  want=${asked%" +
         std::string(suffix) +
         "}\n"
         "  found=\n"
         "  while read -r name version; do\n"
         "    [ \"$name\" = \"$want\" ] && found=$version\n"
         "  done < " +
         shellQuote(database) +
         "\n"
         "  if [ -n \"$found\" ]; then printf " +
         std::string(format) + " \"$want\" \"$found\"; else printf " + std::string(missing) +
         " \"$asked\"; status=1; fi\n"
         "done\n"
         "exit $status";
}

}  // namespace

StubPackages::StubPackages(const StubTools& tools,
                           const std::vector<std::pair<std::string, std::string>>& installed) {
  std::string lines;
  for (const auto& [name, version] : installed) {
    lines += name;
    lines += ' ';
    lines += version;
    lines += '\n';
  }
  database_ = tools.scratch().write("packages.db", lines);
  tools.add("dpkg-query", queryStub(database_, "'%s\\tall\\t%s\\tinstalled\\n'",
                                    "'dpkg-query: no packages found matching %s\\n' >&2", ":all"));
  tools.add("rpm", queryStub(database_, "'%s\\tnoarch\\t%s\\n'", "'package %s is not installed\\n'",
                             ".noarch"));
}

std::string StubPackages::installs(std::string_view name, std::string_view version) const {
  return setsVersion(shellQuote(name), shellQuote(version));
}

std::string StubPackages::installsArguments(std::string_view version) const {
  // In a subshell, so that the tool's own arguments stay as they were.
  return "(\nshift\nfor pkg in \"$@\"; do\n  case $pkg in -*) continue ;; esac\n" +
         setsVersion("\"$pkg\"", shellQuote(version)) + "done\n)\n";
}

std::string StubPackages::setsVersion(std::string_view nameWord,
                                      std::string_view versionWord) const {
  const std::string db = shellQuote(database_);
  const std::string name(nameWord);
  return "kept=$(while read -r n v; do [ -n \"$n\" ] && [ \"$n\" != " + name +
         " ] && echo \"$n $v\"; done < " + db + ")\n" + "printf '%s\\n%s %s\\n' \"$kept\" " + name +
         " " + std::string(versionWord) + " > " + db + "\n";
}

std::vector<Call> StubPackages::withoutQueries(const std::vector<Call>& calls) {
  std::vector<Call> out;
  for (const Call& call : calls) {
    if (call.front() != "dpkg-query" && call.front() != "rpm") out.push_back(call);
  }
  return out;
}

}  // namespace halvane::testing
