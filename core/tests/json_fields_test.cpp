// A record's field table drives both writers: the object tree and the text writer give the same
// bytes for every kind of field, a key left out when absent is left out by both, and an enum is
// written through its text.
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pexa::json::Json;
namespace json = pexa::json;

enum class Colour { Red, Green };
constexpr std::string_view colour_text(Colour c) { return c == Colour::Red ? "red" : "green"; }

// Sits in Outer as a vector element, an optional and behind a unique_ptr, so one table has to
// serve nesting in all three forms.
struct Inner {
  std::string name;
  std::optional<std::int64_t> at;
};
// The Type argument carries only the type: an unqualified call of describe finds this overload
// through it, although the function sits in an unnamed namespace.
constexpr auto describe(json::Type<Inner>) {
  return json::record<Inner>("Inner", json::field("name", &Inner::name), json::field("at", &Inner::at));
}

struct Outer {
  std::uint32_t count = 0;
  bool flag = false;
  std::optional<std::string> note;
  std::optional<std::string> hint;  // left out when absent
  Colour colour = Colour::Red;
  std::optional<Colour> second;
  std::vector<Inner> inners;
  std::optional<Inner> maybe;
  std::vector<std::unique_ptr<Inner>> owned;
  Json extra;
  std::int64_t seconds = 0;
};
// The order here is the order of the keys in the expected texts. An absent note is written as
// null, while an absent hint loses its key.
constexpr auto describe(json::Type<Outer>) {
  using O = Outer;
  return json::record<O>("Outer", json::field("count", &O::count), json::field("flag", &O::flag),
                         json::field("note", &O::note), json::field("hint", &O::hint).omitted_when_absent(),
                         json::converted("colour", &O::colour, colour_text),
                         json::converted("second", &O::second, colour_text),
                         json::field("inners", &O::inners), json::field("maybe", &O::maybe),
                         json::field("owned", &O::owned), json::raw("extra", &O::extra, "unknown"),
                         json::field("minutes", [](const O& o) { return o.seconds / 60; }));
}

std::string text_of(const Outer& o) {
  std::string out;
  json::TextWriter w(out);
  json::write_json(w, o);
  return out;
}

Outer filled() {
  Outer o;
  // Above 2147483647, the largest signed 32-bit value, so a writer that narrowed the count to a
  // signed int would show a negative number.
  o.count = 4000000000u;
  o.flag = true;
  o.note = "Qualit\xC3\xA4t \"quoted\"";
  // The byte FF never occurs in valid UTF-8; both writers must put U+FFFD, the bytes EF BF BD, in
  // its place.
  o.hint = "broken \xFF";
  o.colour = Colour::Green;
  o.second = Colour::Red;
  o.inners = {Inner{"a", 7}, Inner{"b", std::nullopt}};
  o.maybe = Inner{"m", -1};
  o.owned.push_back(std::make_unique<Inner>(Inner{"o", 0}));
  o.extra = Json{{"k", Json::array({1, "x"})}};
  // Whole-number division in the table turns 125 seconds into 2 minutes.
  o.seconds = 125;
  return o;
}

}  // namespace

TEST(JsonFields, BothWritersGiveTheTableBytes) {
  struct Case {
    const char* name;
    Outer value;
    std::string expected;
  };
  // Filled by push_back because Outer holds unique_ptrs and cannot be copied, which an initializer
  // list would need.
  std::vector<Case> cases;
  cases.push_back({"empty", Outer{},
                   R"({"count":0,"flag":false,"note":null,"colour":"red","second":null,"inners":[],)"
                   R"("maybe":null,"owned":[],"extra":null,"minutes":0})"});
  cases.push_back({"filled", filled(),
                   "{\"count\":4000000000,\"flag\":true,\"note\":\"Qualit\xC3\xA4t \\\"quoted\\\"\","
                   "\"hint\":\"broken \xEF\xBF\xBD\",\"colour\":\"green\",\"second\":\"red\","
                   R"("inners":[{"name":"a","at":7},{"name":"b","at":null}],"maybe":{"name":"m","at":-1},)"
                   R"("owned":[{"name":"o","at":0}],"extra":{"k":[1,"x"]},"minutes":2})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.value), c.expected);
    // The replace handler is needed for the filled case: by default dump throws on the invalid
    // byte in hint. An indent of -1 gives the compact form.
    EXPECT_EQ(Json(c.value).dump(-1, ' ', false, Json::error_handler_t::replace), c.expected);
  }
}
