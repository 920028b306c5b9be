#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/json.h"

namespace halvane::devserver {

// Command parameters from "key=value" arguments. A value that is JSON text
// (a number, true, false, null, an array, an object or a quoted string) is
// taken as that JSON value; anything else is plain text. Fails for an
// argument without "=" or with an empty key, a key given twice, and a value
// that begins like JSON ("[", "{" or a double quote) but is not valid JSON.
Result<json::Object> parseParams(const std::vector<std::string>& arguments);

}  // namespace halvane::devserver
