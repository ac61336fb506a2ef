// The text writer against the object-tree form it replaces: the same bytes for every kind of
// string and every summary shape the repository answers carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/drafts.h"
#include "base/json_util.h"
#include "compliance/search.h"
#include "store/repository.h"

using namespace pexa;
using json::Json;

namespace {

// Compact output with UTF-8 left unescaped. The replace handler writes U+FFFD for invalid bytes;
// the default strict one would throw on the broken texts below.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The explicit 12 keeps the NUL in its string: 4 characters, the NUL and 7 more. Without it the
// string would stop before the NUL.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "quote \" and backslash \\ and slash /",
    std::string("controls \b\f\n\r\t \x01\x1f end"),
    std::string("nul \0 inside", 12),
    "del \x7f kept",
    "Qualit\xC3\xA4t \xE2\x9C\x8E \xF0\x9F\x93\x84",
    "broken \xC3 utf-8 \xFF\xFE and \xE2\x82",
    "surrogate \xED\xA0\x80 overlong \xC0\xAF",
};

}  // namespace

TEST(TextWriter, WritesWhatTheObjectTreeDumps) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    DocumentSummary d;
    d.doc_id = text;
    d.title = text;
    d.path = text;
    d.addresses = {text, "7.5"};
    d.relates_to = {};
    d.imported_sha256 = text;
    DocumentSummary empty;
    DraftSummary draft;
    draft.doc_id = text;
    draft.branch = "wip/" + text;
    draft.author = text;
    draft.relates_to = {text};
    draft.remote = true;

    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("documents");
    w.begin_array();
    write_json(w, d);
    write_json(w, empty);
    w.end_array();
    w.key("drafts");
    w.begin_array();
    write_json(w, draft);
    write_json(w, DraftSummary{});
    w.end_array();
    w.key("empty");
    w.begin_array();
    w.end_array();
    // The text is tried as a key as well. It must differ from documents, drafts and empty, because
    // the tree would overwrite that member while the writer is told to write the key twice.
    w.key(text);
    w.value(std::optional<std::string>());
    w.end_object();

    // Filled in the order of the writer's calls, since bytes are compared and member order counts.
    Json expected = Json::object();
    expected["documents"] = Json::array({Json(d), Json(empty)});
    expected["drafts"] = Json::array({Json(draft), Json(DraftSummary{})});
    expected["empty"] = Json::array();
    expected[text] = nullptr;
    // No closing call comes before this, so out must be complete once end_object returns.
    EXPECT_EQ(out, dumped(expected));

    SearchHit hit;
    hit.doc_id = text;
    hit.title = text;
    hit.path = text;
    hit.title_match = true;
    hit.snippets = {text, "\u2026 " + text + " \u2026"};
    hit.draft = true;
    const std::vector<SearchHit> hits = {hit, SearchHit{}};
    EXPECT_EQ(search_answer_text(hits), dumped(Json(hits)));
    EXPECT_EQ(search_answer_text({}), "[]");
  }
}
