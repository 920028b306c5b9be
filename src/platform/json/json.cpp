#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>

namespace halvane::json {
namespace detail {

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string withoutExceptionTag(const char* what) {
  std::string_view text = what;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

namespace {

// nlohmann's parser, its events passed on to the reader.
class SaxEvents {
 public:
  using Json = nlohmann::json;

  explicit SaxEvents(Reader& reader) : reader_(reader) {}

  bool null() { return reader_.null(); }
  bool boolean(bool value) { return reader_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return reader_.number(Number{.kind = Number::Kind::signedInteger, .signedValue = value});
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return reader_.number(Number{.kind = Number::Kind::unsignedInteger, .unsignedValue = value});
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    return reader_.number(Number{.kind = Number::Kind::floating, .floatingValue = value});
  }
  // The lexer's buffer is cleared for the next token: the text may be moved away.
  bool string(Json::string_t& value) { return reader_.string(Text{value, &value}); }
  bool binary(Json::binary_t&) { return true; }  // not in JSON text
  bool start_object(std::size_t) { return reader_.beginObject(); }
  bool key(Json::string_t& name) { return reader_.key(name); }
  bool end_object() { return reader_.endObject(); }
  bool start_array(std::size_t) { return reader_.beginArray(); }
  bool end_array() { return reader_.endArray(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntaxError_ = withoutExceptionTag(e.what());
    return false;
  }

  const std::optional<std::string>& syntaxError() const { return syntaxError_; }

 private:
  Reader& reader_;
  std::optional<std::string> syntaxError_;
};

Slot valueMember(Frame& frame, std::string_view key) {
  frame.key.assign(key);
  // A later member of the same name replaces the earlier one whole.
  Value& member = (*static_cast<Value*>(frame.container))[frame.key];
  member = Value();
  return {&member, &rulesFor<Value>()};
}

Slot valueElement(Frame& frame) {
  auto& array = *static_cast<Value*>(frame.container);
  array.push_back(Value());
  frame.index = array.size() - 1;
  return {&array.back(), &rulesFor<Value>()};
}

// An object's text is written as its events arrive; every container inside
// it has the text as its target and counts its members for the commas.

// A number as the double an arbitrary value holds, in a form that reads back
// as that double: "-0.0" keeps the sign of a negative zero, which "-0" (an
// integer) would lose. Fails for NaN and infinities.
Status appendNumber(std::string& text, double d) {
  if (d == 0 && std::signbit(d)) {
    text += "-0.0";
    return {};
  }
  auto written = formatNumber(d);
  if (!written) return std::unexpected(written.error());
  text += *written;
  return {};
}

std::string& textOf(void* target) {
  return *static_cast<std::string*>(target);
}

void separate(Frame& frame) {
  if (frame.index++ > 0) textOf(frame.container) += ',';
}

extern const ValueRules kTextValueRules;

Slot textMember(Frame& frame, std::string_view key) {
  separate(frame);
  std::string& text = textOf(frame.container);
  appendQuoted(text, key);
  text += ':';
  return {&text, &kTextValueRules};
}

Slot textElement(Frame& frame) {
  separate(frame);
  return {frame.container, &kTextValueRules};
}

void endTextObject(Frame& frame) {
  textOf(frame.container) += '}';
}

void endTextArray(Frame& frame) {
  textOf(frame.container) += ']';
}

// The object that is the whole text: no room to spare once it is complete.
void endObjectText(Frame& frame) {
  std::string& text = textOf(frame.container);
  text += '}';
  text.shrink_to_fit();
}

const ContainerRules kTextObjectRules{ContainerRules::Kind::map, &textMember, nullptr,
                                      &endTextObject};
const ContainerRules kTextArrayRules{ContainerRules::Kind::array, nullptr, &textElement,
                                     &endTextArray};
const ContainerRules kObjectTextRules{ContainerRules::Kind::map, &textMember, nullptr,
                                      &endObjectText};

const ValueRules kTextValueRules{
    .null = [](void* target) { textOf(target) += "null"; },
    .boolean = [](void* target, bool value, Reader&) -> bool {
      textOf(target) += value ? "true" : "false";
      return true;
    },
    // A number read from a text is always finite.
    .number = [](void* target, const Number& value, Reader&) -> bool {
      return appendNumber(textOf(target), value.asDouble()).has_value();
    },
    .string = [](void* target, const Text& value, Reader&) -> bool {
      appendQuoted(textOf(target), value.view);
      return true;
    },
    .beginObject = [](void* target, Reader& reader) -> bool {
      textOf(target) += '{';
      reader.push(target, kTextObjectRules);
      return true;
    },
    .beginArray = [](void* target, Reader& reader) -> bool {
      textOf(target) += '[';
      reader.push(target, kTextArrayRules);
      return true;
    },
};

// An arbitrary value as text, as reading would have written it.
Status appendValue(std::string& text, const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      text += value.get<bool>() ? "true" : "false";
      return {};
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return appendNumber(text, value.get<double>());
    case Value::value_t::string:
      appendQuoted(text, value.get_ref<const std::string&>());
      return {};
    case Value::value_t::array: {
      text += '[';
      bool first = true;
      for (const Value& item : value) {
        if (!std::exchange(first, false)) text += ',';
        if (auto ok = appendValue(text, item); !ok) return ok;
      }
      text += ']';
      return {};
    }
    case Value::value_t::object: {
      text += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!std::exchange(first, false)) text += ',';
        appendQuoted(text, key);
        text += ':';
        if (auto ok = appendValue(text, item); !ok) return ok;
      }
      text += '}';
      return {};
    }
    case Value::value_t::binary:
      return fail("json: unsupported value: binary data");
    default:
      text += "null";
      return {};
  }
}

}  // namespace

const ContainerRules kValueObjectRules{ContainerRules::Kind::map, &valueMember, nullptr, nullptr};
const ContainerRules kValueArrayRules{ContainerRules::Kind::array, nullptr, &valueElement, nullptr};

bool beginObjectText(void* target, Reader& reader) {
  std::string& text = static_cast<ObjectText*>(target)->text_;
  text.assign(1, '{');
  reader.push(&text, kObjectTextRules);
  return true;
}

double Number::asDouble() const {
  switch (kind) {
    case Kind::signedInteger:
      return static_cast<double>(signedValue);
    case Kind::unsignedInteger:
      return static_cast<double>(unsignedValue);
    case Kind::floating:
      break;
  }
  return floatingValue;
}

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::signedInteger:
      return fmt::format("the number {}", n.signedValue);
    case Number::Kind::unsignedInteger:
      return fmt::format("the number {}", n.unsignedValue);
    case Number::Kind::floating:
      break;
  }
  // nlohmann's own form, as the messages have always shown it: 100.0, 1e+300.
  return "the number " + nlohmann::json(n.floatingValue).dump();
}

bool Reader::enter() {
  if (++depth_ <= kMaxNestingDepth) return true;
  tooDeep_ = true;
  return false;
}

Slot Reader::next() {
  if (frames_.empty()) return std::exchange(root_, Slot{});
  Frame& top = frames_.back();
  if (top.rules->kind == ContainerRules::Kind::array) return top.rules->element(top);
  return std::exchange(top.member, Slot{});
}

bool Reader::null() {
  if (error_ || skipping_ > 0) return true;
  const Slot slot = next();
  if (slot.rules != nullptr) slot.rules->null(slot.target);
  return true;
}

bool Reader::boolean(bool value) {
  if (error_ || skipping_ > 0) return true;
  const Slot slot = next();
  if (slot.rules != nullptr) slot.rules->boolean(slot.target, value, *this);
  return true;
}

bool Reader::number(const Number& value) {
  if (error_ || skipping_ > 0) return true;
  const Slot slot = next();
  if (slot.rules != nullptr) slot.rules->number(slot.target, value, *this);
  return true;
}

bool Reader::string(const Text& value) {
  if (error_ || skipping_ > 0) return true;
  const Slot slot = next();
  if (slot.rules != nullptr) slot.rules->string(slot.target, value, *this);
  return true;
}

std::optional<Slot> Reader::enterContainer() {
  if (!enter()) return std::nullopt;
  if (error_) return Slot{};
  if (skipping_ > 0) {
    ++skipping_;
    return Slot{};
  }
  const Slot slot = next();
  if (slot.rules == nullptr) skipping_ = 1;
  return slot;
}

bool Reader::beginObject() {
  const std::optional<Slot> slot = enterContainer();
  if (!slot) return false;
  if (slot->rules != nullptr) slot->rules->beginObject(slot->target, *this);
  return true;
}

bool Reader::key(std::string_view name) {
  if (error_ || skipping_ > 0) return true;
  Frame& top = frames_.back();
  top.member = top.rules->member(top, name);
  return true;
}

bool Reader::endObject() {
  --depth_;
  if (error_) return true;
  if (skipping_ > 0) {
    --skipping_;
    return true;
  }
  Frame& top = frames_.back();
  if (top.rules->end != nullptr) top.rules->end(top);
  frames_.pop_back();
  return true;
}

bool Reader::beginArray() {
  const std::optional<Slot> slot = enterContainer();
  if (!slot) return false;
  if (slot->rules != nullptr) slot->rules->beginArray(slot->target, *this);
  return true;
}

bool Reader::endArray() {
  return endObject();
}

Status Reader::outcome() const {
  if (tooDeep_) return fail("exceeded max depth of {} nested values", kMaxNestingDepth);
  if (error_) return std::unexpected(*error_);
  return {};
}

void Reader::push(void* container, const ContainerRules& rules) {
  frames_.push_back(Frame{.container = container, .rules = &rules});
}

std::string Reader::path() const {
  std::string text;
  for (const Frame& frame : frames_) {
    switch (frame.rules->kind) {
      case ContainerRules::Kind::array:
        fmt::format_to(std::back_inserter(text), "[{}]", frame.index);
        break;
      case ContainerRules::Kind::record:
      case ContainerRules::Kind::map:
        if (!text.empty()) text += '.';
        text += frame.rules->kind == ContainerRules::Kind::record ? frame.fieldName
                                                                  : std::string_view(frame.key);
        break;
    }
  }
  return text;
}

bool Reader::mismatch(std::string_view expected, std::string_view found) {
  const std::string at = path();
  error_ = Error{
      at.empty() ? fmt::format("expected {}, found {}", expected, found)
                 : fmt::format("cannot read \"{}\": expected {}, found {}", at, expected, found)};
  return false;
}

bool Reader::invalid(const Error& cause) {
  const std::string at = path();
  error_ = at.empty() ? cause : wrap(fmt::format("cannot read \"{}\"", at), cause);
  return false;
}

Status readStreaming(std::string_view text, bool wholeText, Reader& reader) {
  try {
    SaxEvents events(reader);
    nlohmann::json::sax_parse(text.begin(), text.end(), &events,
                              nlohmann::json::input_format_t::json, wholeText);
    if (events.syntaxError()) return fail(ErrorKind::invalidInput, *events.syntaxError());
    Status read = reader.outcome();
    if (!read) read.error().kind = ErrorKind::invalidInput;
    return read;
  } catch (const std::bad_alloc&) {
    throw;  // decode() names the read that ran out of memory
  } catch (const std::length_error&) {
    throw;
  } catch (const std::exception& e) {
    return fail(ErrorKind::invalidInput, withoutExceptionTag(e.what()));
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
    out_ += "null";
    return;
  }
  out_ += *text;
}

void Writer::string(std::string_view s) {
  appendQuoted(out_, s);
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
  const int written = counts_.back();
  counts_.pop_back();
  if (written > 0) newline();
  out_ += close;
}

void Writer::element() {
  if (counts_.back()++ > 0) out_ += ',';
  newline();
}

void Writer::key(std::string_view k) {
  element();
  appendQuoted(out_, k);
  out_ += ':';
  if (style_ == Style::indented) out_ += ' ';
}

void Writer::newline() {
  if (style_ != Style::indented) return;
  out_ += '\n';
  out_.append(2 * counts_.size(), ' ');
}

}  // namespace detail

CompactObject::CompactObject(Object members) : members_(std::move(members)) {
  settle();
}

CompactObject::CompactObject(std::string key, std::string text)
    : members_(LoneText{std::move(key), std::move(text)}) {}

bool CompactObject::empty() const {
  const Object* object = map();
  return object != nullptr && object->empty();
}

size_t CompactObject::size() const {
  const Object* object = map();
  return object != nullptr ? object->size() : 1;
}

Object CompactObject::members() const {
  if (const Object* object = map()) return *object;
  const auto& lone = std::get<LoneText>(members_);
  return Object{{lone.key, lone.text}};
}

void CompactObject::emplace(std::string key, Value value) {
  if (const auto* lone = std::get_if<LoneText>(&members_)) {
    if (lone->key == key) return;
    members_ = members();
  }
  std::get<Object>(members_).emplace(std::move(key), std::move(value));
  settle();
}

const std::string* CompactObject::loneKey() const {
  const auto* lone = std::get_if<LoneText>(&members_);
  return lone != nullptr ? &lone->key : nullptr;
}

const std::string* CompactObject::loneText() const {
  const auto* lone = std::get_if<LoneText>(&members_);
  return lone != nullptr ? &lone->text : nullptr;
}

void CompactObject::settle() {
  Object* object = std::get_if<Object>(&members_);
  if (object == nullptr || object->size() != 1 || !object->begin()->second.is_string()) return;
  auto node = object->extract(object->begin());
  members_ = LoneText{std::move(node.key()), std::move(node.mapped().get_ref<std::string&>())};
}

Result<ObjectText> ObjectText::fromMembers(const Object& members) {
  ObjectText out;
  out.text_ = "{";
  for (const auto& [key, value] : members) {
    if (out.text_.size() > 1) out.text_ += ',';
    detail::appendQuoted(out.text_, key);
    out.text_ += ':';
    if (auto ok = detail::appendValue(out.text_, value); !ok) return std::unexpected(ok.error());
  }
  out.text_ += '}';
  return out;
}

Result<Object> ObjectText::members() const {
  return decodeDocument<Object>(text_);
}

Result<std::string> formatNumber(double d) {
  if (std::isnan(d)) return fail("json: unsupported value: NaN");
  if (std::isinf(d)) return fail("json: unsupported value: {}", d > 0 ? "+Inf" : "-Inf");
  // The shortest digits that read back exactly, as d.ddde±XX.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  const double magnitude = std::fabs(d);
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

namespace detail {

// Printable ASCII other than the quote, the backslash and <, >, &.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = bytes[i];
    if (isPlain(c)) {
      // A run of bytes that stand for themselves, copied at once.
      size_t end = i + 1;
      while (end < s.size() && isPlain(bytes[end]))
        ++end;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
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
}

}  // namespace detail

std::string quote(std::string_view s) {
  std::string out;
  detail::appendQuoted(out, s);
  return out;
}

}  // namespace halvane::json
