/*
 * Builds nlohmann trees from JSON text and supplies the non-template helpers for walking them.
 * parse feeds the library's events through BoundedDomParser, which stops at the nesting limit, and
 * turns both that stop and parse exceptions into error results. The header's read templates then
 * walk the tree, calling readInteger, readUnsigned and toValue for values, while one shared Path
 * records the position that the error messages name.
 */
#include "support/json_tree_reader.h"

#include <fmt/format.h>

namespace halvane::testing::tree {
namespace {

// The tree builder, counting the levels of nesting on the way.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<Document> {
 public:
  // The true makes the base class throw on a syntax error; parse catches it.
  explicit BoundedDomParser(Document& doc)
      : nlohmann::detail::json_sax_dom_parser<Document>(doc, true) {}

  // This hides the base method rather than overriding it. It takes effect because sax_parse is a
  // template on the handler's type and is given a BoundedDomParser.
  bool start_object(std::size_t elements) {
    return enter() && json_sax_dom_parser::start_object(elements);
  }
  bool end_object() {
    // Leaving a level gives it back, so siblings do not add up: [[],[]] reaches depth 2, not 3.
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t elements) {
    return enter() && json_sax_dom_parser::start_array(elements);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  // Returning false makes the library stop parsing, which also keeps the base from opening the
  // refused level.
  bool enter() {
    if (++depth_ <= json::kMaxNestingDepth) return true;
    tooDeep_ = true;
    return false;
  }

  size_t depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Result<Document> parse(std::string_view text, bool wholeText) {
  try {
    Document doc;
    BoundedDomParser sax(doc);
    Document::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                        wholeText);
    // A stop asked for by the handler raises no exception, so the flag has to be checked before
    // the partly built doc could be returned.
    if (sax.tooDeep())
      return fail("exceeded max depth of {} nested values", json::kMaxNestingDepth);
    return doc;
  } catch (const std::exception& e) {
    return fail(json::detail::withoutExceptionTag(e.what()));
  }
}

Value toValue(const Document& node) {
  switch (node.type()) {
    case Document::value_t::boolean:
      return Value(node.get<bool>());
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      // Integers go through double too, so those beyond 2^53 may be rounded: 9007199254740993
      // becomes 9007199254740992.
      return Value(node.get<double>());
    case Document::value_t::string:
      return Value(node.get_ref<const std::string&>());
    case Document::value_t::array: {
      Value out = Value::array();
      for (const auto& item : node)
        out.push_back(toValue(item));
      return out;
    }
    case Document::value_t::object: {
      Value out = Value::object();
      for (const auto& [k, item] : node.items())
        out[k] = toValue(item);
      return out;
    }
    default:
      return Value();
  }
}

std::string describe(const Document& node) {
  switch (node.type()) {
    case Document::value_t::null:
      return "null";
    case Document::value_t::boolean:
      return "a boolean";
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      return "the number " + node.dump();
    case Document::value_t::string:
      return "a string";
    case Document::value_t::array:
      return "an array";
    case Document::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// The dot goes between names, while an index attaches directly: "a", index 2 and "b" make
// "a[2].b".
void Path::push(std::string_view key) {
  if (!text_.empty()) text_ += '.';
  text_ += key;
}

void Path::pushIndex(size_t index) {
  text_ += fmt::format("[{}]", index);
}

Error Path::mismatch(std::string_view expected, const Document& found) const {
  // An empty path means the top-level value itself, which has no member name to report.
  if (text_.empty()) return Error{fmt::format("expected {}, found {}", expected, describe(found))};
  return Error{
      fmt::format("cannot read \"{}\": expected {}, found {}", text_, expected, describe(found))};
}

Error Path::invalid(const Error& cause) const {
  if (text_.empty()) return cause;
  return Error{fmt::format("cannot read \"{}\": {}", text_, cause.message)};
}

// The library stores non-negative integers as unsigned and also answers is_number_integer for
// them, so the unsigned test has to come first. With the limits of int8_t, 200 is "too large" and
// -200 "out of range"; 1.0 is stored as a float and reported as a mismatch.
Status readInteger(const Document& node, int64_t& out, Path& path, int64_t min, int64_t max) {
  if (node.is_number_unsigned()) {
    const auto u = node.get<uint64_t>();
    // Comparing as unsigned matters, since 2^63 cast to int64_t first would turn negative and
    // pass.
    if (u > static_cast<uint64_t>(max)) {
      return std::unexpected(path.invalid(Error{fmt::format("the number {} is too large", u)}));
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (node.is_number_integer()) {
    const auto n = node.get<int64_t>();
    if (n < min || n > max) {
      return std::unexpected(path.invalid(Error{fmt::format("the number {} is out of range", n)}));
    }
    out = n;
    return {};
  }
  return std::unexpected(path.mismatch("an integer", node));
}

// A negative number is stored as signed, so -1 ends in the mismatch below rather than in a range
// error.
Status readUnsigned(const Document& node, uint64_t& out, Path& path, uint64_t max) {
  if (node.is_number_unsigned()) {
    const auto u = node.get<uint64_t>();
    if (u > max) {
      return std::unexpected(path.invalid(Error{fmt::format("the number {} is too large", u)}));
    }
    out = u;
    return {};
  }
  return std::unexpected(path.mismatch("an unsigned integer", node));
}

}  // namespace halvane::testing::tree
