// The reader that fills records from the parser's events against the
// tree-building reader it replaced: the same texts must give the same records
// and the same error texts.

#include "support/json_differential.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace halvane::json {
namespace {

using testing::expectSameReading;
using testing::expectSameReadingOfVariants;

struct Leaf {
  std::string name;
  int32_t small = 0;
};

constexpr auto jsonFields(Tag<Leaf>) {
  return std::tuple{field("name", &Leaf::name), field("small", &Leaf::small)};
}

// One member of every kind a record can hold.
struct Probe {
  std::string text;
  int64_t count = 0;
  uint64_t size = 0;
  int32_t small = 0;
  uint16_t tiny = 0;
  double ratio = 0;
  bool on = false;
  Uuid id;
  Timestamp when;
  std::optional<Timestamp> maybe;
  std::optional<std::vector<std::string>> list;
  std::optional<Object> meta;
  Value any;
  std::vector<Value> values;
  std::map<std::string, std::string> labels;
  std::map<std::string, Leaf> leaves;
  std::optional<Leaf> child;
  Leaf nested;
  std::vector<Leaf> children;
};

constexpr auto jsonFields(Tag<Probe>) {
  using P = Probe;
  return std::tuple{field("text", &P::text),
                    field("count", &P::count),
                    field("size", &P::size),
                    field("small", &P::small),
                    field("tiny", &P::tiny),
                    field("ratio", &P::ratio),
                    field("on", &P::on),
                    field("id", &P::id),
                    field("when", &P::when),
                    field("maybe", &P::maybe),
                    field("list", &P::list),
                    field("meta", &P::meta),
                    field("any", &P::any),
                    field("values", &P::values),
                    field("labels", &P::labels),
                    field("leaves", &P::leaves),
                    field("child", &P::child),
                    field("nested", &P::nested),
                    field("children", &P::children)};
}

// Objects kept as their text, under the names the edge cases give objects
// and arbitrary values.
struct TextProbe {
  std::optional<ObjectText> meta;
  ObjectText any;
};

constexpr auto jsonFields(Tag<TextProbe>) {
  return std::tuple{field("meta", &TextProbe::meta), field("any", &TextProbe::any)};
}

// Nested arrays `levels` deep around a zero.
std::string nested(size_t levels) {
  return std::string(levels, '[') + "0" + std::string(levels, ']');
}

// Texts where two JSON readers most easily part ways: the edges of numbers,
// strings and names, what null and repeated members do, syntax errors, and
// which of two errors is reported.
const std::vector<std::string>& edgeCases() {
  static const std::vector<std::string> cases = {
      // Integers at and beyond the limits of each member, and the forms JSON refuses.
      R"({"count":-0,"small":-0,"ratio":-0})",
      R"({"size":-0})",
      R"({"size":0,"tiny":0})",
      R"({"count":9223372036854775807,"size":18446744073709551615})",
      R"({"count":-9223372036854775808})",
      R"({"count":-9223372036854775809})",
      R"({"count":9223372036854775808})",
      R"({"size":18446744073709551616})",
      R"({"small":2147483647,"tiny":65535})",
      R"({"small":2147483648})",
      R"({"small":-2147483649})",
      R"({"tiny":65536})",
      R"({"tiny":-1})",
      R"({"count":1E2})",
      R"({"count":1.0})",
      R"({"count":01})",
      R"({"count":+1})",
      R"({"count":.5})",
      R"({"count":1.})",
      R"({"count":-})",
      // Floating point: overflow, underflow, the shortest and longest forms, signed zeros.
      R"({"ratio":1e400})",
      R"({"ratio":-1e400})",
      R"({"ratio":1.7976931348623157e308,"any":4.9e-324})",
      R"({"ratio":1e-400,"any":-1e-400})",
      R"({"ratio":0.1000000000000000055511151231257827021181583404541015625})",
      R"({"meta":{"z":-0,"f":-0.0,"i":12,"u":18446744073709551615,"big":1e21,"neg":-5}})",
      R"({"any":123456789012345678901234567890,"values":[-0,0,-0.0,0.5e-3,7E+2]})",
      // Strings: escapes, surrogates, raw bytes that are no UTF-8, control characters.
      R"({"text":"a\u0000b\n\t\"\\\/\u00e9\ud83d\ude00"})",
      R"({"text":"\ud800"})",
      R"({"text":"\udc00"})",
      R"({"text":"\ud800\u0041"})",
      R"({"text":"\ud800\ud800"})",
      R"({"text":"\u00"})",
      R"({"text":"\x"})",
      "{\"text\":\"\xff\"}",
      "{\"text\":\"\xed\xa0\x80\"}",
      "{\"text\":\"\xc0\xaf\"}",
      "{\"text\":\"\xf4\x90\x80\x80\"}",
      "{\"text\":\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\"}",
      "{\"text\":\"a\x01\"}",
      "{\"text\":\"a\x7f\"}",
      // Names: exact before folded case, the later of two, escaped, unknown with depth.
      R"({"TEXT":"a","text":"b","TEXT":"c"})",
      R"({"text":"a","TeXt":"b"})",
      R"({"t\u0065xt":"escaped","COUNT":3})",
      R"({"zzz":{"a":[1,{"b":null}],"c":"\ud83d\ude00"},"text":"t","zzz":[[]]})",
      // Repeated members: a record twice is merged, an optional one replaced, lists and
      // maps replaced, map entries replaced whole.
      R"({"nested":{"name":"a"},"nested":{"small":1}})",
      R"({"child":{"name":"a"},"child":{"small":1}})",
      R"({"list":["a"],"list":["b","c"]})",
      R"({"labels":{"a":"1","a":"2","A":"3"}})",
      R"({"leaves":{"x":{"name":"a"},"x":{"small":2}}})",
      R"({"meta":{"k":{"a":1},"k":{"b":2}},"any":{"k":1,"k":null}})",
      // Null: scalars and records stay, lists, maps and optionals empty.
      R"({"text":"a","text":null,"count":5,"count":null,"on":true,"on":null})",
      R"({"nested":{"name":"a"},"nested":null,"any":1,"any":null})",
      R"({"list":["a"],"list":null,"labels":{"a":"b"},"labels":null,"child":{},"child":null})",
      R"({"maybe":null,"when":null,"id":null,"values":null,"children":null})",
      R"({"values":[null,true,"s",[],{}],"children":[null,{"name":null}]})",
      // Kinds that do not fit, and time and identifier texts.
      R"({"text":1})",
      R"({"count":"4"})",
      R"({"on":"true"})",
      R"({"list":"a"})",
      R"({"list":["a",2]})",
      R"({"labels":{"k":1}})",
      R"({"leaves":{"x":{"small":1.5}}})",
      R"({"children":[{"name":false}]})",
      R"({"nested":[]})",
      R"({"child":7})",
      R"({"when":"2025-03-01T10:15:30.5+01:00","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})",
      R"({"id":"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"})",
      R"({"id":""})",
      R"({"maybe":"yesterday"})",
      R"({"when":"2025-02-30T00:00:00Z"})",
      // Structure and the end of the text.
      "",
      " \n\t",
      "{}",
      "[]",
      "null",
      "1",
      R"("x")",
      R"({"text":"a"} x)",
      R"({"text":"a"}{})",
      "{\"text\":\"a\"}\n\r\t ",
      "\xef\xbb\xbf{\"text\":\"bom\"}",
      "{\"text\":\"a\"}\0",
      "\v{}",
      R"({"text":"a",})",
      R"({"values":[1,]})",
      R"({"text" "a"})",
      R"({"text":"a" "count":1})",
      R"({'text':'a'})",
      R"({"on":tru})",
      R"({"on":true1})",
      R"({"any":nul})",
      R"(/* note */ {})",
      R"({"text":"unterminated)",
      // Of two errors the first in the text wins, but bad syntax and too deep a nesting
      // anywhere win over a member of the wrong kind.
      R"({"text":1,"count":"x"})",
      R"({"text":1,"count":})",
      R"({"text":1,"any":)" + nested(1100) + "}",
      R"({"any":)" + nested(1100) + R"(,"text":1})",
      "[" + nested(998) + "]",
      nested(999),
      nested(1000),
      nested(1024),
      nested(1025),
      R"({"meta":{"x":)" + nested(997) + "}}",
      R"({"meta":{"x":)" + nested(998) + "}}",
  };
  return cases;
}

TEST(JsonReaderDifferential, EdgeCasesReadAsTheTreeReaderReadThem) {
  for (const std::string& text : edgeCases()) {
    expectSameReading<Probe>(text, "as a record");
    expectSameReading<Value>(text, "as a value");
    expectSameReading<std::vector<Leaf>>(text, "as a list");
  }
}

// An object's text takes and refuses what the object would and holds the
// members the object would have: written, both give the same text.
TEST(JsonReaderDifferential, ObjectTextsReadAsTheTreeReaderReadThem) {
  const std::vector<std::string> texts = {
      R"({"meta":{"b":1,"a":{"y":[1,{"k":1,"k":2}],"y":null},"b":"again"}})",
      R"({"meta":{"Name":"x","name":"y"},"META":{"z":true},"any":{}})",
      R"({"any":{"s":"<>&\u2028\u2029\u0000\"\\/\ud83d\ude00","\u00e9\n":"k"}})",
      R"({"any":{"n":[-0.0,-0,0,1e21,1e-7,123456789012345678901234567890,-5,2.5]}})",
      R"({"any":{"a":[[],{},[[{}]],null,false]},"any":{"b":1}})",
      R"({"any":null,"meta":null})",
      R"({"any":[],"meta":{}})",
      R"({"any":"text"})",
      R"({"meta":1.5})",
      R"({"meta":true})",
      R"({"meta":{"a":1},"meta":[1]})",
      R"({"meta":{"a":})",
      R"({"meta":{"a":1,"b":[2,)",
  };
  for (const std::string& text : texts) {
    expectSameReading<TextProbe>(text, "as object texts");
  }
  for (const std::string& text : edgeCases()) {
    expectSameReading<TextProbe>(text, "as object texts");
  }
  expectSameReadingOfVariants<TextProbe>(
      R"({"meta":{"package_type":"apt","package_name":"nginx","n":-0.0,"l":["a",1,null]},)"
      R"("any":{"deep":[{"x":false,"x":true}],"e":"\u00e9"}})",
      "damaged object texts");
}

TEST(JsonReaderDifferential, DamagedRecordsReadAsTheTreeReaderReadThem) {
  const std::string full =
      R"({"text":"t\u00e9\n","count":-12,"size":34,"small":5,"tiny":6,"ratio":0.25,"on":true,)"
      R"("id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","when":"2025-03-01T10:15:30.5+01:00",)"
      R"("maybe":"2001-01-01T00:00:00Z","list":["a","b"],"meta":{"n":1.5,"l":[1,"x",null]},)"
      R"("any":{"deep":[{"x":false}]},"values":[1,"two",[3]],"labels":{"k":"v"},)"
      R"("leaves":{"x":{"name":"n","small":1}},"child":{"name":"c"},"nested":{"small":-1},)"
      R"("children":[{"name":"d"},{"small":2}]})";
  expectSameReadingOfVariants<Probe>(full, "damaged record");
}

// Every JSON text of the fuzz corpora and of the test beds' recorded answers,
// read as arbitrary values (every token reaches the reader), whole and damaged.
TEST(JsonReaderDifferential, CorporaReadAsTheTreeReaderReadThem) {
  for (const char* folder :
       {"fuzz/corpus/server_answers", "fuzz/corpus/state_files", "fuzz/corpus/cache_views",
        "fuzz/corpus/registry_answers", "tests/testbed/samples/docker"}) {
    for (const auto& [name, text] : testing::jsonFilesIn(folder)) {
      expectSameReadingOfVariants<Value>(text, std::string(folder) + "/" + name, 800);
    }
  }
}

}  // namespace
}  // namespace halvane::json
