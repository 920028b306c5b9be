#pragma once

// Asking rpm about installed packages, many names in one run.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// What rpm answered about a list of names.
struct RpmAnswer {
  // The query's fields of each installed package it found, in rpm's order
  // (a package installed in several versions gives several rows).
  std::vector<std::vector<std::string>> rows;
  // The names it reported as not installed.
  std::set<std::string, std::less<>> notInstalled;
  // False when a run could not start, was ended by a signal, ran out of time
  // or was stopped: names without a row may then be installed all the same.
  bool complete = true;
};

// Runs "rpm -q --queryformat FIELDS\n -- NAMES..." (the fields joined by tabs)
// as the agent's own user, within the deadline of a version query: one run
// for the lot, or a few when the names would not fit one command line. rpm's exit status (the count
// of names it did not find) is not an error. Names that begin with "-" are not asked, and a name
// given twice is asked once. A line that a dying rpm left unfinished is
// dropped.
RpmAnswer queryInstalledRpms(const std::vector<std::string>& names,
                             const std::vector<std::string_view>& fields);

// Adds what one run of that query printed to `answer`: each whole line of
// `fieldCount` tab-separated fields as a row, each "package NAME is not
// installed" as a name not installed. Other lines, and an unfinished last
// line, are passed over.
void readRpmOutput(std::string_view output, std::size_t fieldCount, RpmAnswer& answer);

}  // namespace halvane::packages
