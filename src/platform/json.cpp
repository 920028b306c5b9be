#include "platform/json.h"

#include <charconv>
#include <cmath>

namespace halvane::json {
namespace detail {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string withoutExceptionTag(const char* what) {
  std::string_view text = what;
  if (!text.empty() && text.front() == '[') {
    // Cuts through the first "] ", so "[json.exception.parse_error.101] parse error" becomes
    // "parse error"; text without such a tag is returned whole.
    const size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// The tree builder, counting the levels of nesting on the way.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<Document> {
 public:
  explicit BoundedDomParser(Document& doc)
      : nlohmann::detail::json_sax_dom_parser<Document>(doc, true) {}

  bool start_object(std::size_t elements) {
    return enter() && json_sax_dom_parser::start_object(elements);
  }
  bool end_object() {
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
  bool enter() {
    if (++depth_ <= kMaxNestingDepth) return true;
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
    if (sax.tooDeep()) return fail("exceeded max depth of {} nested values", kMaxNestingDepth);
    return doc;
  } catch (const std::exception& e) {
    return fail(withoutExceptionTag(e.what()));
  }
}

Value toValue(const Document& node) {
  switch (node.type()) {
    case Document::value_t::boolean:
      return Value(node.get<bool>());
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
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

void Writer::integer(int64_t n) {
  out_ += fmt::format("{}", n);
}

void Writer::unsignedInteger(uint64_t n) {
  out_ += fmt::format("{}", n);
}

void Writer::number(double d) {
  auto text = formatNumber(d);
  if (!text) {
    setError(text.error());
    // Keeps the output well formed around the value that could not be written; the error carries
    // the failure.
    out_ += "null";
    return;
  }
  out_ += *text;
}

void Writer::string(std::string_view s) {
  out_ += quote(s);
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      return;
    case Value::value_t::number_integer:
      integer(v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      unsignedInteger(v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      number(v.get<double>());
      return;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Value::value_t::array:
      beginArray();
      for (const auto& item : v) {
        element();
        value(item);
      }
      endArray();
      return;
    case Value::value_t::object:
      beginObject();
      for (const auto& [k, item] : v.items()) {
        key(k);
        value(item);
      }
      endObject();
      return;
    case Value::value_t::binary:
      setError(Error{"json: unsupported value: binary data"});
      null();
      return;
    default:
      null();
      return;
  }
}

void Writer::begin(char open) {
  out_ += open;
  counts_.push_back(0);
}

void Writer::end(char close) {
  // The count is popped before newline() so that the closing bracket lines up with its parent's
  // indentation. An empty container gets no line break and stays {} or [].
  const int written = counts_.back();
  counts_.pop_back();
  if (written > 0) newline();
  out_ += close;
}

void Writer::element() {
  // Starts an array element or, through key(), an object member. A container must be open, or
  // counts_ has no back().
  if (counts_.back()++ > 0) out_ += ',';
  newline();
}

void Writer::key(std::string_view k) {
  element();
  out_ += quote(k);
  out_ += ':';
  if (style_ == Style::indented) out_ += ' ';
}

void Writer::newline() {
  if (style_ != Style::indented) return;
  out_ += '\n';
  out_.append(2 * counts_.size(), ' ');
}

void Path::push(std::string_view key) {
  if (!text_.empty()) text_ += '.';
  text_ += key;
}

void Path::pushIndex(size_t index) {
  text_ += fmt::format("[{}]", index);
}

Error Path::mismatch(std::string_view expected, const Document& found) const {
  if (text_.empty()) return Error{fmt::format("expected {}, found {}", expected, describe(found))};
  return Error{
      fmt::format("cannot read \"{}\": expected {}, found {}", text_, expected, describe(found))};
}

Error Path::invalid(const Error& cause) const {
  if (text_.empty()) return cause;
  return Error{fmt::format("cannot read \"{}\": {}", text_, cause.message)};
}

Status readInteger(const Document& node, int64_t& out, Path& path, int64_t min, int64_t max) {
  if (node.is_number_unsigned()) {
    const auto u = node.get<uint64_t>();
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

}  // namespace detail

Result<std::string> formatNumber(double d) {
  if (std::isnan(d)) return fail("json: unsupported value: NaN");
  if (std::isinf(d)) return fail("json: unsupported value: {}", d > 0 ? "+Inf" : "-Inf");
  // The shortest digits that read back exactly, as d.ddde±XX.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  const double magnitude = std::fabs(d);
  // Only very small or very large numbers keep the exponent form; zero is left out, since it would
  // otherwise count as below 1e-6.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // Exponents are written without a leading zero: 1e-7, not 1e-07.
    const size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    return text;
  }
  // Plain decimal from the same digits, so 2^64 reads 18446744073709552000.
  const size_t e = text.find('e');
  const std::string_view mantissa = std::string_view(text).substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  std::string sign;
  std::string digits;
  for (char c : mantissa) {
    if (c == '-') {
      sign = "-";
    } else if (c != '.') {
      digits += c;
    }
  }
  // Places the point among the digits. 2.5e-04 has point -3 and gives "0." + "000" + "25"; 1e+02
  // has point 3 and is padded to 100; 1.2345e+03 has point 4 and splits into 1234.5.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out = sign;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte UTF-8 sequence: copied when valid, else one \ufffd per bad byte.
    size_t length = 0;
    uint32_t codePoint = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
      codePoint = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      codePoint = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      codePoint = c & 0x07;
    }
    bool valid = length > 0 && i + length <= s.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xc0) != 0x80) {
        valid = false;
      } else {
        codePoint = codePoint << 6 | (next & 0x3f);
      }
    }
    if (valid) {
      const bool overlong =
          (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
      const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
      valid = !overlong && !surrogate && codePoint <= 0x10ffff;
    }
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (codePoint == 0x2028 || codePoint == 0x2029) {
      out += codePoint == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace halvane::json
