// The fast way through a whole document: simdjson parses it into its tape
// (validating all of it) and the tape is replayed to the reader as events.

#include <exception>

#include <simdjson.h>

#include "platform/json.h"

namespace halvane::json::detail {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// False as soon as the reader has failed or refuses to go deeper.
bool replay(const element& value, Reader& reader) {
  switch (value.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      if (!reader.beginArray(array.size()) || reader.error()) return false;
      for (const element& item : array) {
        if (!replay(item, reader)) return false;
      }
      return reader.endArray();
    }
    case element_type::OBJECT: {
      if (!reader.beginObject() || reader.error()) return false;
      simdjson::dom::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (const simdjson::dom::key_value_pair& member : object) {
        reader.key(member.key);
        if (!replay(member.value, reader)) return false;
      }
      return reader.endObject();
    }
    case element_type::INT64: {
      // The tape keeps every integer that fits as signed; which literals had
      // a minus sign only shows for those below zero.
      const int64_t n = value.get_int64().value_unsafe();
      Number number;
      if (n < 0) {
        number.kind = Number::Kind::signedInteger;
        number.signedValue = n;
      } else {
        number.unsignedValue = static_cast<uint64_t>(n);
        number.signUnknown = n == 0;
      }
      reader.number(number);
      break;
    }
    case element_type::UINT64:
      reader.number(Number{.kind = Number::Kind::unsignedInteger,
                           .unsignedValue = value.get_uint64().value_unsafe()});
      break;
    case element_type::DOUBLE:
      reader.number(Number{.kind = Number::Kind::floating,
                           .floatingValue = value.get_double().value_unsafe()});
      break;
    case element_type::STRING:
      reader.string(Text{value.get_string().value_unsafe()});
      break;
    case element_type::BOOL:
      reader.boolean(value.get_bool().value_unsafe());
      break;
    case element_type::NULL_VALUE:
      reader.null();
      break;
  }
  return !reader.error();
}

}  // namespace

bool readTape(std::string_view text, bool padded, Reader& reader) {
  static_assert(kTapePadding >= simdjson::SIMDJSON_PADDING);
  simdjson::dom::document document;
  element root;
  {
    // The parser's index (and its padded copy of the text, unless the text has
    // room to spare) are freed before the records are filled; the tape and
    // its strings stay.
    simdjson::dom::parser parser;
    if (parser.parse_into_document(document, text.data(), text.size(), !padded).get(root) !=
        simdjson::SUCCESS) {
      return false;
    }
  }
  try {
    return replay(root, reader) && reader.outcome().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace halvane::json::detail
