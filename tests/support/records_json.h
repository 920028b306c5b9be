#pragma once

#include <stdexcept>
#include <string>

#include "platform/json/json.h"

namespace halvane::testing {

// A record in its indented JSON form, so that tests compare whole records
// and a mismatch shows as a readable diff. Throws when it cannot be encoded.
template <class T>
std::string asJson(const T& record) {
  Result<std::string> text = json::encode(record, json::Style::indented);
  if (!text) throw std::runtime_error(text.error().message);
  return *text;
}

}  // namespace halvane::testing
