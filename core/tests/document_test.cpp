/*
 * Pins down how a document's YAML head is found, read, written and turned into JSON, and how
 * record facts are read and applied to it. Text goes through the split at the `---` lines, then
 * the reader, and ends as a metadata record plus an untouched body; the writer goes the other way,
 * and many tests send a record through both. The shared helpers turn records into JSON for
 * comparison, reduce a thrown error to its kind, and supply a pool of texts that are hard to write
 * in YAML. Two further readers serve as cross-checks: the search's own head reader must agree with
 * the full one, and a separate Python script must read the written heads to the same values.
 */
#include "store/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

using nlohmann::ordered_json;
using ::testing::HasSubstr;

ordered_json meta_json(const DocumentMeta& m) { return ordered_json(m); }

// The default record's JSON with the given keys replaced.
ordered_json with(ordered_json changes) {
  // Starting from the default record keeps the keys in their order, which matters because ordered
  // JSON objects compare equal only with the same key order. Assigning to a key that is missing
  // would append it, so a misspelt key in a table is reported here first.
  ordered_json j = meta_json(DocumentMeta{});
  for (auto& [k, v] : changes.items()) {
    EXPECT_TRUE(j.contains(k)) << k;
    j[k] = v;
  }
  return j;
}

// Only CoreError is caught; another exception type leaves this helper and fails the calling test.
// When nothing is thrown the failure is recorded here, and the kind returned afterwards merely
// fills the return value, so no test should expect that kind through this helper.
ErrorKind error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CoreError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no CoreError";
  return ErrorKind::NotInGitRepo;
}

// Every reader of a `supersedes` link (readiness, retirement, search) takes its id this one way.
TEST(SupersededId, FirstWordAfterWhiteSpace) {
  // White space here is wider than ASCII: a no-break space before the id is skipped, and an em
  // space after it ends the id. A value with no word in it gives an empty id, not an error.
  for (auto [value, id] :
       std::vector<std::pair<std::string, std::string>>{{"POL-001 v1.0", "POL-001"},
                                                        {"  POL-001 v1.0", "POL-001"},
                                                        {"\xc2\xa0\tPRO-002", "PRO-002"},
                                                        {"PRO-003\xe2\x80\x83v2.0", "PRO-003"},
                                                        {" \n ", ""},
                                                        {"", ""}})
    EXPECT_EQ(superseded_id(value), id) << value;
}

// ---------------------------------------------------------------------------------------------
// Finding the head

TEST(SplitFrontmatter, Table) {
  struct Case {
    std::string text;
    bool has_head;
    std::string head, body;
  };
  // A head opens only when the very first line is exactly `---`, so a blank line, a byte order
  // mark or a trailing space before the line's end means there is no head. The closing line must
  // be just as exact, which is why `----` and `--- ` stay inside the head. It may end in LF, CR
  // LF, a lone CR or the end of the text, and that one line end belongs to neither head nor body.
  const Case cases[] = {
      {"---\ntitle: A\n---\nBody\n", true, "title: A\n", "Body\n"},
      {"---\n---\n", true, "", ""},
      {"---\ntitle: A\n---", true, "title: A\n", ""},
      {"---\r\ntitle: A\r\n---\r\nB\r\nC\r\n", true, "title: A\r\n", "B\r\nC\r\n"},
      {"---\ntitle: A\n---\rB", true, "title: A\n", "B"},
      {"---\ntitle: A\n---\n\nB", true, "title: A\n", "\nB"},
      {"---\ntitle: a---b\n----\n--- \nx---\n---\nbody", true, "title: a---b\n----\n--- \nx---\n", "body"},
      {"\n---\ntitle: A\n---\n", false, "", ""},
      {"\xEF\xBB\xBF---\ntitle: A\n---\n", false, "", ""},
      {"--- \ntitle: A\n---\n", false, "", ""},
      {"---\ntitle: A\n", false, "", ""},
      {"---\n", false, "", ""},
      {"---", false, "", ""},
      {"", false, "", ""},
      {"---\ntitle: A\n----\n", false, "", ""},
  };
  for (const auto& c : cases) {
    auto fm = split_frontmatter(c.text);
    ASSERT_EQ(fm.has_value(), c.has_head) << c.text;
    const RawSplit raw = split_raw(c.text);
    // The raw split keeps the `---` lines in its head part, so joining the two parts gives back
    // the text byte for byte. Code that replaces only one part can rely on the other being
    // unchanged.
    EXPECT_EQ(raw.raw_head + raw.body, c.text);
    // Text without a head is not an error: the whole of it is the body, and the raw head is empty.
    if (!fm) {
      EXPECT_EQ(raw.raw_head, "");
      EXPECT_EQ(parse(c.text).body, c.text);
      continue;
    }
    EXPECT_EQ(fm->head, c.head) << c.text;
    EXPECT_EQ(fm->body, c.body) << c.text;
    EXPECT_EQ(raw.body, c.body);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading the head

TEST(Parse, HeadTable) {
  struct Case {
    std::string head;
    ordered_json want;  // changes to the default record
  };
  // Scalars keep their spelling instead of becoming numbers, so 1.10 does not shrink to 1.1; only
  // booleans are changed, to lower case. Null forms and an empty quoted text leave a field absent.
  // A list under a text key is joined with ", " after dropping nulls, nested values and tagged
  // items, so `[a, [b], {c: d}, ~, true, !t x, 1.5]` gives `a, true, 1.5`. A single scalar under a
  // list key becomes a list of one. Unknown keys are ignored, and a head that is no mapping reads
  // as the default record.
  const Case cases[] = {
      {"version: 1.10", {{"version", "1.10"}}},
      {"version: 1.0", {{"version", "1.0"}}},
      {"title: 2025", {{"title", "2025"}}},
      {"title: 007", {{"title", "007"}}},
      {"title: 0x1F", {{"title", "0x1F"}}},
      {"title: True", {{"title", "true"}}},
      {"title: FALSE", {{"title", "false"}}},
      {"title: yes", {{"title", "yes"}}},
      {"title: ~", {}},
      {"title: null", {}},
      {"title: Null", {}},
      {"title: NULL", {}},
      {"title:", {}},
      {"title: ''", {}},
      {"title: '~'", {{"title", "~"}}},
      {"title: \"True\"", {{"title", "True"}}},
      {"title: [a, b]", {{"title", "a, b"}}},
      {"title: []", {{"title", ""}}},
      {"title: [a, [b], {c: d}, ~, true, !t x, 1.5]", {{"title", "a, true, 1.5"}}},
      {"title: 'it''s # here'", {{"title", "it's # here"}}},
      {"title: \"a\\nb\\t\\\\\\\"\"", {{"title", "a\nb\t\\\""}}},
      {"title: |\n  one\n  two\n", {{"title", "one\ntwo\n"}}},
      {"title: !local text", {{"title", "text"}}},
      {"title: !!str 1.5", {{"title", "1.5"}}},
      {"title: &anchor x", {{"title", "x"}}},
      {"!local title: X", {{"title", "X"}}},
      {"'title': X", {{"title", "X"}}},
      {"addresses: 4.3", {{"addresses", {"4.3"}}}},
      {"addresses:", {}},
      {"addresses: ~", {}},
      {"addresses: [4.3, ~, [1]]", {{"addresses", {"4.3"}}}},
      {"addresses: [\"4.3\", '8.5.2', true, {a: b}, !t 9]", {{"addresses", {"4.3", "8.5.2", "true"}}}},
      {"addresses:\n  - 4.1\n  - 4.2", {{"addresses", {"4.1", "4.2"}}}},
      {"addresses: true", {{"addresses", {"true"}}}},
      {"relates_to: {a: b}", {}},
      {"relates_to: !t [a]", {}},
      {"also_approved_by: [\"A (2024-01-01)\", \"B\"]", {{"also_approved_by", {"A (2024-01-01)", "B"}}}},
      {"Title: X\nowner: X\n'1': y\nextra: {deep: [1, {x: y}]}", {}},
      {"- a\n- b", {}},
      {"just text", {}},
      {"# only a comment\n# and another", {}},
      {"   \n\t\n", {}},
      {"title: A\n...\n", {{"title", "A"}}},
      {"doc_id: POL-001\ntitle: Quality policy\nversion: 1.10\nstatus: released\ncreated: 2024-01-05\n"
       "addresses: [\"4.3\", \"5.2\"]\nprocess: Sales\n",
       {{"doc_id", "POL-001"},
        {"title", "Quality policy"},
        {"version", "1.10"},
        {"status", "released"},
        {"created", "2024-01-05"},
        {"addresses", {"4.3", "5.2"}},
        {"process", "Sales"}}},
  };
  for (const auto& c : cases) {
    const std::string text = "---\n" + c.head + "\n---\nBody";
    ParsedDocument doc;
    // Catching the refusal inside the loop lets the remaining rows run and shows which head was
    // refused.
    try {
      doc = parse(text);
    } catch (const CoreError& e) {
      ADD_FAILURE() << c.head << ": " << e.detail();
      continue;
    }
    EXPECT_EQ(meta_json(doc.meta), with(c.want)) << c.head;
    EXPECT_EQ(doc.body, "Body");
  }
}

TEST(Parse, InvalidHeads) {
  // Keys are checked even when the program does not use them: a repeated `owner` is refused, and
  // so is a plain key that YAML reads as a number, boolean or null, although the quoted `'1'` is
  // accepted in the table above. Quoting does not hide a repeat, since `title` and `'title'` are
  // the same key. A mapping under `title` is refused, unlike a list, and so is a second YAML
  // document started inside the head.
  const std::string cases[] = {
      "title: {a: b}",
      "title: A\ntitle: B",
      "title: A\n'title': B",
      "owner: 1\nowner: 2",
      "1: X",
      "true: X",
      "~: X",
      ": X",
      "1.5: X",
      "? [a]\n: X",
      "? {a: b}\n: X",
      "title: !local 12",
      "title: !local [a]",
      "title: !!int 12",
      "title: [a",
      "title: a\n  b: c",
      "title: \"open",
      "\ttitle: x",
      "title: x\n--- \nauthor: y",
      "title: &a x\nauthor: *a",
      "owner: &a [1]\nother: [*a, *a]",
      "title: \"bad \\q escape\"",
      "title: \x01",
  };
  for (const auto& head : cases) {
    const std::string text = "---\n" + head + "\n---\nBody";
    EXPECT_EQ(error_of([&] { parse(text); }), ErrorKind::FrontmatterInvalid) << head;
    // The same refusal has two outcomes: parse throws, while meta_from_content answers with the
    // default record. A caller of the latter therefore cannot tell a broken head from an empty
    // one.
    EXPECT_EQ(meta_from_content(text), DocumentMeta{}) << head;
  }
}

// The search's head reader reads the writer's plain lines itself and leaves the rest to the YAML
// reader; across heads mixing the plain lines with every form next to them, it must keep exactly
// what parse reads of its five fields and refuse exactly the heads parse refuses.
TEST(ParseHitHead, AgreesWithParse) {
  // Besides the fields the search keeps, the list has known fields it must leave alone, unknown
  // keys, and `true` and `123`, which make parse refuse the whole head. Drawing up to five lines
  // from so few keys also produces repeated keys.
  const char* const keys[] = {"doc_id",    "title",      "status",  "supersedes", "process",
                              "addresses", "relates_to", "version", "other",      "Other2",
                              "true",      "123",        "x_1"};
  // Each value brings its own leading space, because the key is joined to it with a bare colon.
  // The empty one therefore gives `title:` with nothing after it.
  const char* const values[] = {" plain text",
                                "",
                                " ",
                                "  two",
                                " \"quoted\"",
                                " \"\"",
                                " []",
                                " [\"a\", \"b\"]",
                                " [\"\"]",
                                " [a, b]",
                                " true",
                                " False",
                                " ~",
                                " null",
                                " NULL",
                                " 12",
                                " 1.5e3",
                                " 0x1F",
                                " .inf",
                                " -1",
                                " - item",
                                " 2024-01-01",
                                " a: b",
                                " a #c",
                                " a#b",
                                " 'single'",
                                " \"esc \\\" q\"",
                                " \"t\\tab\"",
                                " \"a: b, c # d\"",
                                " Straße ä",
                                " x\u0085y",
                                " x\u00a0",
                                " trailing ",
                                " !!str 5",
                                " &a x",
                                " *a",
                                " {a: b}",
                                " |\n  block",
                                " >-\n  folded\n  twice",
                                " [\"unclosed\"",
                                " \"unclosed",
                                " a, b",
                                " [\"a\",\"b\"]",
                                " [\"a\" , \"b\"]",
                                " [\"a\", \"b\"] x",
                                " \"a\" x",
                                " x\ty",
                                " x\u2028y",
                                " ~x",
                                " =",
                                " <<",
                                " (a) + b/c; d=e ^$",
                                " ...",
                                " \357\273\277bom",  // a byte order mark; in hex, "\xbfb" would be one escape
                                " x\x7f"};
  const char* const lines[] = {"# comment", "",      "  indented: x", "- seq",     "key",      "key :x",
                               "\tkey: x",  "key:x", "...",           "? complex", "%YAML 1.2"};
  // The fixed seed makes a failing head come up again on the next run. About one line in twelve is
  // not a key and value pair at all but a comment, a blank line, a list item or another stray
  // form.
  std::mt19937 rng(7);
  auto line = [&] {
    if (rng() % 12 == 0) return std::string(lines[rng() % std::size(lines)]);
    return std::string(keys[rng() % std::size(keys)]) + ":" + values[rng() % std::size(values)];
  };
  int valid = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string head;
    for (unsigned i = 0, count = 1 + rng() % 5; i < count; ++i) head += line() + "\n";
    // Random lines rarely add up to a head as the writer makes it, so every fiftieth round, 80 of
    // the 4000, uses a real one. The text below puts both `---` lines around the head again, so
    // the writer's own are cut off here, four bytes at each end. This relies on meta_to_head
    // ending right after its closing line end.
    if (n % 50 == 0) {
      DocumentMeta written;
      written.doc_id = "POL-1";
      written.title = "A: title";
      written.status = DocStatus::Released;
      written.addresses = {"4.1", "7.5"};
      head = meta_to_head(written).substr(4);  // without the opening line
      head.resize(head.size() - 4);            // and the closing one
    }
    const std::string text = "---\n" + head + "---\nthe body\n";
    std::optional<ParsedDocument> want;
    try {
      want = parse(text);
    } catch (const CoreError&) {
    }
    std::string_view body;
    std::optional<DocumentMeta> got;
    try {
      got = parse_hit_head(text, body);
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::FrontmatterInvalid);
    }
    // Both readers must accept or both must refuse; when both refuse there is nothing further to
    // compare.
    ASSERT_EQ(want.has_value(), got.has_value()) << head;
    if (!want) continue;
    ++valid;
    // Only the fields the search needs are copied over, and the rest stay at their defaults. The
    // comparison thus also fails if the head reader fills in something extra, such as `version` or
    // `relates_to`, which are among the drawn keys.
    DocumentMeta kept;
    kept.doc_id = want->meta.doc_id;
    kept.title = want->meta.title;
    kept.status = want->meta.status;
    kept.supersedes = want->meta.supersedes;
    kept.process = want->meta.process;
    kept.addresses = want->meta.addresses;
    ASSERT_EQ(meta_json(*got), meta_json(kept)) << head;
    EXPECT_EQ(body, want->body);
  }
  // Without a lower bound the test could pass on refusals alone, never comparing a single field.
  // Changes to the key, value or line lists shift the share of valid heads and have to keep it
  // above this.
  EXPECT_GT(valid, 1000);
}

TEST(Parse, AliasesAreRefusedAnchorsAllowed) {
  // The classic expansion attack never gets to expand.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    // Each letter's list holds nine aliases to the letter before it. The first list has 9 items,
    // the second stands for 81, and the tenth, `j`, would stand for 9^10, or 3,486,784,401.
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]\n";
  }
  EXPECT_EQ(error_of([&] { parse("---\n" + laughs + "---\n"); }), ErrorKind::FrontmatterInvalid);
  // An anchor on its own is harmless to the reader because nothing refers back to it, so it is
  // accepted both on an ignored key and on the title.
  EXPECT_EQ(parse("---\nowner: &x {a: [1]}\ntitle: &y T\n---\n").meta.title, "T");
}

TEST(Parse, NestingAndSizeLimits) {
  // The brackets sit under a key the program ignores, which shows that depth is counted over the
  // whole head and not just over the fields that are read.
  auto nested = [](int levels) {
    return "---\nowner: " + std::string(levels, '[') + std::string(levels, ']') + "\ntitle: T\n---\n";
  };
  // The top mapping is one level, so 63 lists still fit in 64.
  EXPECT_EQ(parse(nested(63)).meta.title, "T");
  EXPECT_EQ(error_of([&] { parse(nested(64)); }), ErrorKind::FrontmatterInvalid);
  // Far beyond the limit the answer must still be the ordinary error; a reader that went down one
  // call per level before checking could run out of stack here.
  EXPECT_EQ(error_of([&] { parse(nested(200000)); }), ErrorKind::FrontmatterInvalid);

  // The filler line is 2^20 - 32 bytes long, and with the 9 bytes of the title line the head has
  // 1,048,553, which is 23 under 2^20. The extra `owner2` line adds 73 bytes and takes it 50 over.
  const std::string filler = "owner: " + std::string((1 << 20) - 40, 'a') + "\n";
  const std::string fits = "---\ntitle: T\n" + filler + "---\n";
  ASSERT_LE(split_frontmatter(fits)->head.size(), std::size_t{1} << 20);
  EXPECT_EQ(parse(fits).meta.title, "T");
  const std::string too_big = "---\ntitle: T\n" + filler + "owner2: " + std::string(64, 'b') + "\n---\n";
  EXPECT_EQ(error_of([&] { parse(too_big); }), ErrorKind::FrontmatterInvalid);
  EXPECT_EQ(meta_from_content(too_big), DocumentMeta{});

  // 1,000 keys is the most a head may hold, in the plain line form the scan reads first and in
  // the form only the YAML reader takes (a flow mapping under each key).
  auto keys = [](int n, bool flow) {
    std::string head = "---\ntitle: T\n";
    for (int i = 1; i < n; ++i) head += "k" + std::to_string(i) + (flow ? ": {a: 1}\n" : ": v\n");
    return head + "---\n";
  };
  for (bool flow : {false, true}) {
    std::string_view body;
    EXPECT_EQ(parse(keys(1000, flow)).meta.title, "T");
    EXPECT_EQ(parse_hit_head(keys(1000, flow), body).title, "T");
    EXPECT_EQ(error_of([&] { parse(keys(1001, flow)); }), ErrorKind::FrontmatterInvalid) << flow;
    EXPECT_EQ(error_of([&] { parse_hit_head(keys(1001, flow), body); }), ErrorKind::FrontmatterInvalid);
    EXPECT_EQ(meta_from_content(keys(100000, flow)), DocumentMeta{});
  }
}

TEST(Parse, CrLfHeadReadsLikeLf) {
  const std::string lf = "---\ntitle: A\naddresses: [\"4.3\"]\n---\nline 1\nline 2\n";
  const std::string crlf = "---\r\ntitle: A\r\naddresses: [\"4.3\"]\r\n---\r\nline 1\r\nline 2\r\n";
  EXPECT_EQ(parse(crlf).meta, parse(lf).meta);
  // Line ends are evened out only for reading the head; the body keeps its CR LF.
  EXPECT_EQ(parse(crlf).body, "line 1\r\nline 2\r\n");
}

// ---------------------------------------------------------------------------------------------
// Writing the head

TEST(MetaToHead, DefaultRecordExactly) {
  // A fixed set of keys is written even when the record has no values, with `[]` for an empty list
  // and nothing for an absent text. Other fields, such as `process` or `relates_to`, appear only
  // once they are set.
  const std::string want =
      "---\n"
      "doc_id: \ntitle: \nversion: \nstatus: \nauthor: \ncreated: \nreviewed_by: \nreviewed_at: \n"
      "approved_by: \napproved_at: \nnext_review: \nsupersedes: \naddresses: []\n"
      "---\n";
  EXPECT_EQ(meta_to_head(DocumentMeta{}), want);
  EXPECT_EQ(parse(want).meta, DocumentMeta{});
}

TEST(MetaToHead, StatusesTheProgramDoesNotKnowPassThrough) {
  // Another program's status is kept as it was read: written back, read again and answered.
  for (const char* text : {"obsolete", "Released", "in review", "draft"}) {
    SCOPED_TRACE(text);
    DocumentMeta m;
    m.doc_id = "POL-001";
    // The status is held as the word that was read, compared exactly. `Released` with a capital
    // letter is thus an unknown status, kept as it stands, and does not count as released.
    m.status = StatusWord::read(text);
    const std::string head = meta_to_head(m);
    EXPECT_NE(head.find(std::string("\nstatus: ") + text + "\n"), std::string::npos) << head;
    const DocumentMeta back = parse(head + "Body").meta;
    EXPECT_EQ(back, m);
    EXPECT_EQ(meta_json(back)["status"], text);
    EXPECT_EQ(back.status == DocStatus::Draft, std::string_view(text) == "draft");
    EXPECT_FALSE(was_released(back.status));
  }
}

TEST(MetaToHead, FullRecordExactly) {
  DocumentMeta m;
  m.doc_id = "REC-004";
  m.title = "Internal audit 2024";
  m.version = "1.10";
  m.status = DocStatus::Released;
  m.author = "Ann Example";
  m.created = "2024-01-05";
  m.approved_by = "Bo Approver";
  m.approved_at = "2024-02-01";
  m.also_approved_by = {"Cy (2024-01-30)", "Di (2024-01-31)"};
  m.next_review = "2025-02-01";
  m.addresses = {"9.2", "9.2.2"};
  m.process = "";
  m.relates_to = {"PRO-001"};
  m.audit_scope = "Sales";
  m.legacy_id = "Q\"A\\7";
  m.change_note = "Reworded";
  // List items and some texts, here `legacy_id` and `change_note`, are put in quotes even when
  // they would read back plain; the others are quoted only where needed. In the quoted form
  // `Q"A\7` gains a backslash before the quote and another before its own backslash. `process` is
  // set but empty, so its key is written with nothing after it.
  const std::string want =
      "---\n"
      "doc_id: REC-004\ntitle: Internal audit 2024\nversion: 1.10\nstatus: released\nauthor: Ann Example\n"
      "created: 2024-01-05\nreviewed_by: \nreviewed_at: \napproved_by: Bo Approver\napproved_at: 2024-02-01\n"
      "next_review: 2025-02-01\nsupersedes: \naddresses: [\"9.2\", \"9.2.2\"]\n"
      "also_approved_by: [\"Cy (2024-01-30)\", \"Di (2024-01-31)\"]\n"
      "relates_to: [\"PRO-001\"]\n"
      "process: \naudit_scope: Sales\nlegacy_id: \"Q\\\"A\\\\7\"\nchange_note: \"Reworded\"\n"
      "---\n";
  EXPECT_EQ(meta_to_head(m), want);
  DocumentMeta back = parse(want + "Body").meta;
  m.process.reset();  // a present but empty text reads back absent
  EXPECT_EQ(back, m);
}

TEST(MetaToHead, AllEmptyTextsReadBackAsDefault) {
  DocumentMeta empty;
  empty.status = StatusWord::read("");
  // An empty text is not the same as an absent one in memory, and it makes the optional keys
  // appear in the head. The two written forms, a bare `process:` and a quoted `legacy_id: ""`,
  // must both read back as absent.
  for (auto* f :
       {&empty.doc_id,           &empty.title,         &empty.version,           &empty.author,
        &empty.created,          &empty.reviewed_by,   &empty.reviewed_at,       &empty.approved_by,
        &empty.approved_at,      &empty.next_review,   &empty.supersedes,        &empty.process,
        &empty.audit_scope,      &empty.audit_date,    &empty.auditor,           &empty.due,
        &empty.effectiveness_on, &empty.closed_on,     &empty.legacy_id,         &empty.imported_from,
        &empty.imported_sha256,  &empty.imported_on,   &empty.imported_original, &empty.change_note,
        &empty.retired_on,       &empty.retired_reason}) {
    *f = "";
  }
  const std::string head = meta_to_head(empty);
  EXPECT_THAT(head, HasSubstr("\nprocess: \n"));
  EXPECT_THAT(head, HasSubstr("\nlegacy_id: \"\"\n"));
  EXPECT_EQ(parse(head).meta, DocumentMeta{});
}

TEST(YamlQuoted, Forms) {
  EXPECT_EQ(yaml_quoted("plain"), "\"plain\"");
  EXPECT_EQ(yaml_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Control characters come out as escapes, the common ones in their short form and the others as
  // two hex digits.
  EXPECT_EQ(yaml_quoted("l1\nl2\r\t\x01\x7f"), "\"l1\\nl2\\r\\t\\x01\\x7f\"");
  // The next-line character, the line separator and the byte order mark are escaped by code point
  // although they are valid text, while other characters beyond ASCII, such as an umlaut or an
  // emoji, pass through as they are.
  EXPECT_EQ(yaml_quoted("\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF"), "\"\\x85\\u2028\\ufeff\"");
  EXPECT_EQ(yaml_quoted("ümlaut 😀"), "\"ümlaut 😀\"");
  EXPECT_EQ(render_addresses({}), "[]");
  EXPECT_EQ(render_addresses({"4.3", "8.5.2"}), "[\"4.3\", \"8.5.2\"]");
}

// Values that plain YAML would read differently; every one must come back unchanged.
const std::vector<std::string>& awkward_values() {
  // Built once, so the returned reference stays valid for all callers. A value added here must not
  // be empty, since an empty text field reads back absent, and must be valid UTF-8, since bad
  // bytes come back replaced; either would break the round trip. The value with a zero byte is
  // given its length because the literal would otherwise stop at that byte.
  static const std::vector<std::string> values = {
      "a: b",
      "a #b",
      "x #",
      "#x",
      "[x",
      "]x",
      "{x",
      "}x",
      ",x",
      "&a",
      "*a",
      "!t",
      "|x",
      ">x",
      "%x",
      "@x",
      "`x",
      "'x",
      "\"x",
      "- x",
      "-",
      "? x",
      "?",
      ": x",
      ":",
      "ends:",
      "a:",
      " lead",
      "trail ",
      "  ",
      "~",
      "null",
      "Null",
      "NULL",
      "true",
      "True",
      "TRUE",
      "false",
      "False",
      "FALSE",
      "<<",
      "=",
      "line\nbreak",
      "a\n---\nb",
      "cr\rhere",
      "crlf\r\n",
      "tab\there",
      std::string("nul\0x", 5),
      "\x01\x1f\x7f",
      "c1 \xC2\x85 nel \xC2\x9F",
      "ls \xE2\x80\xA8 ps \xE2\x80\xA9",
      "\357\273\277bom",  // a byte order mark; in hex, "\xBFb" would be one escape
      "back\\slash",
      "quote\"d",
      "\"both\\\"",
      "'single'",
      "a:b",
      "-x",
      "?x",
      ":x",
      "x, y",
      "[a, b]",
      "\xC2\xA0nbsp\xC2\xA0",
      "ümlaut – dash 😀",
      "---",
      "...",
      "a - b",
      "50% off",
      "C# and F#",
      "x\\n",
      "\\",
      "\"",
      "'",
      "k: v # c",
  };
  return values;
}

std::vector<std::optional<std::string> DocumentMeta::*> text_fields() {
  // Pointers to members let a test fill the text fields by index. The status is left out because
  // it has its own type, and the lists because they hold several values. A new text field has to
  // be added here, or the round trip and the Python check will not exercise it.
  return {&DocumentMeta::doc_id,
          &DocumentMeta::title,
          &DocumentMeta::version,
          &DocumentMeta::author,
          &DocumentMeta::created,
          &DocumentMeta::reviewed_by,
          &DocumentMeta::reviewed_at,
          &DocumentMeta::approved_by,
          &DocumentMeta::approved_at,
          &DocumentMeta::next_review,
          &DocumentMeta::supersedes,
          &DocumentMeta::process,
          &DocumentMeta::audit_scope,
          &DocumentMeta::audit_date,
          &DocumentMeta::auditor,
          &DocumentMeta::due,
          &DocumentMeta::effectiveness_on,
          &DocumentMeta::closed_on,
          &DocumentMeta::legacy_id,
          &DocumentMeta::imported_from,
          &DocumentMeta::imported_sha256,
          &DocumentMeta::imported_on,
          &DocumentMeta::imported_original,
          &DocumentMeta::change_note,
          &DocumentMeta::retired_on,
          &DocumentMeta::retired_reason};
}

std::vector<DocumentMeta> awkward_records() {
  std::vector<DocumentMeta> out;
  const auto& values = awkward_values();
  const auto fields = text_fields();
  // Each value in every text key, spread so that each record holds many values at once.
  for (std::size_t shift = 0; shift < values.size(); ++shift) {
    DocumentMeta m;
    // The index moves on by one with each field and each record: in the first record `doc_id` gets
    // `a: b` and `title` gets `a #b`, in the second `doc_id` gets `a #b`. After as many records as
    // there are values, each field has held each value once. The remainder wraps the index round
    // at the end of the pool.
    for (std::size_t f = 0; f < fields.size(); ++f) m.*fields[f] = values[(shift + f) % values.size()];
    m.status = StatusWord::read(values[(shift + fields.size()) % values.size()]);
    m.addresses = {values[shift], values[(shift + 1) % values.size()]};
    m.relates_to = {values[(shift + 2) % values.size()]};
    m.also_approved_by = {values[(shift + 3) % values.size()], "Plain (2024-01-01)"};
    out.push_back(std::move(m));
  }
  DocumentMeta lists;
  // Items that could upset a list on one line: brackets, a comma, a quote, a line break. Unlike an
  // empty text field, an empty item is kept and must come back as an item.
  lists.addresses = {"", "a\"b", "c\\d", "x, y", "]", "[", "\n"};
  out.push_back(lists);
  return out;
}

TEST(MetaToHead, AwkwardValuesRoundTrip) {
  for (const DocumentMeta& m : awkward_records()) {
    const std::string head = meta_to_head(m);
    ParsedDocument back;
    try {
      back = parse(head + "Body");
    } catch (const CoreError& e) {
      ADD_FAILURE() << e.detail() << "\n" << head;
      continue;
    }
    EXPECT_EQ(meta_json(back.meta), meta_json(m)) << head;
    EXPECT_EQ(back.body, "Body");
    // No value may end the head early.
    EXPECT_EQ(split_frontmatter(head + "Body")->body, "Body");
  }
}

TEST(MetaToHead, PlainWhereItRoundTrips) {
  DocumentMeta m;
  // Characters that are special only in certain places do not force quotes: a colon with no space
  // after it, a `#` with no space before it, and braces that do not begin the value. The version
  // stays plain as well, because the reader keeps a number's spelling.
  m.title = "Quality policy – scope, aims {2024} a:b";
  m.version = "1.10";
  m.created = "2024-01-05";
  m.author = "O'Neil#1 - x";
  m.supersedes = "POL-001 (Old policy)";
  const std::string head = meta_to_head(m);
  EXPECT_THAT(head, HasSubstr("\ntitle: Quality policy – scope, aims {2024} a:b\n"));
  EXPECT_THAT(head, HasSubstr("\nversion: 1.10\n"));
  EXPECT_THAT(head, HasSubstr("\nauthor: O'Neil#1 - x\n"));
  EXPECT_THAT(head, HasSubstr("\nsupersedes: POL-001 (Old policy)\n"));
  EXPECT_EQ(parse(head).meta, m);
}

TEST(MetaToHead, InvalidUtf8IsWrittenAsReplacementCharacters) {
  DocumentMeta m;
  m.title = "bad \xFF byte";
  m.legacy_id = "\xC0\xAF";
  const DocumentMeta back = parse(meta_to_head(m)).meta;
  // One replacement character, U+FFFD, stands for the lone bad byte, and the pair 0xC0 0xAF gives
  // two, one for each byte. The damage is lasting: the original bytes cannot be recovered from the
  // written head.
  EXPECT_EQ(back.title, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(back.legacy_id, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The fixed path is preferred when it exists; otherwise the shell looks the name up in its search
// path.
std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

TEST(MetaToHead, IndependentYamlReaderAgrees) {
  // A YAML 1.2 reader resolves plain "~", "null" or "True" to other types; the writer's quoting
  // must leave it the exact texts. Plain numbers and dates are not part of this set: those are
  // text to our reader only, by the file format's own rule.
  ordered_json cases = ordered_json::array();
  for (const DocumentMeta& m : awkward_records()) {
    ordered_json expect = ordered_json::object();
    const ordered_json all = meta_json(m);
    for (const auto& [key, value] : all.items()) {
      // Absent texts and empty lists are dropped from what is expected, since the head shows them
      // as a bare key, as `[]` or not at all. For the last awkward record only `addresses`
      // remains.
      if (!value.is_null() && !(value.is_array() && value.empty())) expect[key] = value;
    }
    cases.push_back({{"head", meta_to_head(m)}, {"expect", expect}});
  }
  test::TempDir dir;
  test::write_file(dir / "cases.json", cases.dump());
  // Error output is joined to normal output, so if the script stops with a Python error its
  // message appears in the failure text below.
  const auto result = test::run_status(
      python() + " " + test::sh_quote(std::string(test::fixtures_dir()) + "/document/yaml_peer.py") + " " +
      test::sh_quote((dir / "cases.json").string()) + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  // Checking the number of cases keeps a script that read none of them from passing. The space
  // before the zero below matters: without it, `10 mismatches` would match too.
  EXPECT_THAT(result.output, HasSubstr(std::to_string(cases.size()) + " cases"));
  EXPECT_THAT(result.output, HasSubstr(" 0 mismatches"));
}

// ---------------------------------------------------------------------------------------------
// JSON forms

TEST(DocumentMetaJson, DefaultRecordHasAllKeysInOrder) {
  // Unlike the written head, the JSON form has every key of the record even when nothing is set:
  // null for texts and the status, an empty array for lists. The order differs as well, with
  // `also_approved_by` following `approved_at` here but coming after `addresses` in the head.
  // Comparing the dumped text makes the order part of the check.
  EXPECT_EQ(
      meta_json(DocumentMeta{}).dump(),
      "{\"doc_id\":null,\"title\":null,\"version\":null,\"status\":null,\"author\":null,\"created\":null,"
      "\"reviewed_by\":null,\"reviewed_at\":null,\"approved_by\":null,\"approved_at\":null,"
      "\"also_approved_by\":[],\"next_review\":null,\"supersedes\":null,\"addresses\":[],\"process\":null,"
      "\"relates_to\":[],\"audit_scope\":null,\"audit_date\":null,\"auditor\":null,\"due\":null,"
      "\"effectiveness_on\":null,\"closed_on\":null,\"legacy_id\":null,\"imported_from\":null,"
      "\"imported_sha256\":null,\"imported_on\":null,\"imported_original\":null,\"change_note\":null,"
      "\"retired_on\":null,\"retired_reason\":null}");
}

TEST(DocumentJson, FourKeysInOrder) {
  Document doc = from_content("---\ntitle: T\n---\nHello\n", "POL-001.md",
                              RepoInfo{"main", "abc1234", std::nullopt, std::nullopt});
  EXPECT_EQ(doc.meta.title, "T");
  EXPECT_EQ(doc.file_name, "POL-001.md");
  const ordered_json j(doc);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "body_html", "repo", "file_name"}));
  EXPECT_EQ(j["repo"].dump(),
            "{\"branch\":\"main\",\"short_commit\":\"abc1234\",\"changed_by\":null,\"changed_at\":null}");
  EXPECT_EQ(j["meta"], meta_json(doc.meta));
  EXPECT_EQ(j["body_html"], doc.body_html);
  // A head that cannot be read is passed on as an error here and is not turned into a default
  // record, as meta_from_content would do.
  EXPECT_EQ(error_of([] { from_content("---\ntitle: [a\n---\n", "x.md", {}); }),
            ErrorKind::FrontmatterInvalid);
}

// ---------------------------------------------------------------------------------------------
// Record facts

TEST(RecordFactsJson, AcceptedForms) {
  RecordFacts one;
  one.relates_to = {"REC-001"};
  EXPECT_EQ(record_facts_from_json(ordered_json::parse(R"({"relates_to":["REC-001"]})")), one);
  EXPECT_EQ(record_facts_from_json(ordered_json::parse("[]")), RecordFacts{});
  EXPECT_EQ(record_facts_from_json(ordered_json::parse("{}")), RecordFacts{});

  // The values stand in the order that the array form uses as well: relates_to, audit_scope,
  // audit_date, auditor, due, effectiveness_on, closed_on. Null gives an absent field while an
  // empty text stays an empty text, and the unknown key `other` is ignored whatever its type.
  RecordFacts full{{"A", "B"}, "Sales", "2024-03-01", "Eve", "2024-04-01", std::nullopt, ""};
  EXPECT_EQ(record_facts_from_json(ordered_json::parse(
                R"({"relates_to":["A","B"],"audit_scope":"Sales","audit_date":"2024-03-01","auditor":"Eve",)"
                R"("due":"2024-04-01","effectiveness_on":null,"closed_on":"","other":5})")),
            full);
  EXPECT_EQ(record_facts_from_json(
                ordered_json::parse(R"([["A","B"],"Sales","2024-03-01","Eve","2024-04-01",null,""])")),
            full);
  // A short array fills the fields from the front and leaves the rest at their defaults, just as
  // missing keys do in the object form.
  RecordFacts partial;
  partial.audit_scope = "Sales";
  EXPECT_EQ(record_facts_from_json(ordered_json::parse(R"([[], "Sales"])")), partial);
  EXPECT_EQ(ordered_json::parse(R"({"due":"2024-01-01"})").get<RecordFacts>().due, "2024-01-01");
}

TEST(RecordFactsJson, RefusedForms) {
  // The second value: whether the whole value was of the wrong shape, which names the record.
  const std::pair<const char*, bool> cases[] = {
      {R"({"relates_to":null})", false},
      {R"({"relates_to":"A"})", false},
      {R"({"relates_to":[1]})", false},
      {R"({"due":5})", false},
      {R"({"auditor":["x"]})", false},
      {R"([null])", false},
      {R"([[], 1])", false},
      {"[[],null,null,null,null,null,null,null]", true},
      {"null", true},
      {"\"facts\"", true},
      {"7", true},
      {"true", true},
  };
  for (const auto& [text, names_record] : cases) {
    try {
      record_facts_from_json(ordered_json::parse(text));
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      if (names_record) {
        EXPECT_THAT(e.what(), HasSubstr("struct RecordFacts")) << text;
      }
    }
  }
}

TEST(ApplyFacts, ReplacesExactlyTheSevenKeys) {
  DocumentMeta m = parse(
                       "---\ndoc_id: REC-001\ntitle: T\nrelates_to: [\"A\"]\naudit_scope: S\naudit_date: D\n"
                       "auditor: X\ndue: U\neffectiveness_on: E\nclosed_on: C\nprocess: P\n---\n")
                       .meta;
  DocumentMeta expected = m;
  // Applying facts replaces and does not merge: default facts clear all seven fields, so a caller
  // who wants to change one of them has to pass the current values of the others too. Everything
  // else in the record stays as it was.
  apply_facts(m, RecordFacts{});
  expected.relates_to.clear();
  expected.audit_scope = expected.audit_date = expected.auditor = expected.due = expected.effectiveness_on =
      expected.closed_on = std::nullopt;
  EXPECT_EQ(m, expected);

  apply_facts(m, RecordFacts{{"B"}, "", std::nullopt, "Y", std::nullopt, std::nullopt, "2024-01-01"});
  EXPECT_EQ(m.relates_to, std::vector<std::string>{"B"});
  // An empty text is stored as such and not turned into an absent field; that happens only once
  // the record is written and read again.
  EXPECT_EQ(m.audit_scope, "");
  EXPECT_EQ(m.auditor, "Y");
  EXPECT_EQ(m.closed_on, "2024-01-01");
  EXPECT_EQ(m.doc_id, "REC-001");
  EXPECT_EQ(m.process, "P");
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(ReadFiles, MetaAndBody) {
  test::TempDir dir;
  test::write_file(dir / "ok.md", "---\ntitle: A\n---\r\nline\r\nnext\r\n");
  test::write_file(dir / "bad.md", "---\ntitle: [a\n---\nafter the head\n");
  test::write_file(dir / "open.md", "---\ntitle: A\nno end\n");
  test::write_file(dir / "latin1.md", "---\ntitle: caf\xE9\n---\n");
  std::filesystem::create_directory(dir / "folder.md");

  EXPECT_EQ(read_meta(dir / "ok.md").title, "A");
  EXPECT_EQ(read_body(dir / "ok.md"), "line\r\nnext\r\n");
  // Reading the body needs only the `---` lines and not valid YAML, so it works on a file whose
  // metadata is refused.
  EXPECT_EQ(read_body(dir / "bad.md"), "after the head\n");
  EXPECT_EQ(error_of([&] { read_meta(dir / "bad.md"); }), ErrorKind::FrontmatterInvalid);
  // Without a closing line there is no head, so the opening `---` belongs to the body and the
  // metadata is the default record, with no error.
  EXPECT_EQ(read_body(dir / "open.md"), "---\ntitle: A\nno end\n");
  EXPECT_EQ(read_meta(dir / "open.md"), DocumentMeta{});
  EXPECT_EQ(error_of([&] { read_meta(dir / "latin1.md"); }), ErrorKind::ReadFailed);
  // The encoding is checked for the whole file, so a bad byte in the head also stops the body from
  // being read.
  EXPECT_EQ(error_of([&] { read_body(dir / "latin1.md"); }), ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { read_meta(dir / "folder.md"); }), ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { read_body(dir / "missing.md"); }), ErrorKind::ReadFailed);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is longer than eight bytes"));
  // The last four bytes are U+10FFFF, the highest code point there is.
  EXPECT_TRUE(is_valid_utf8("ü € 😀 \xF4\x8F\xBF\xBF"));
  // In order: two overlong forms, a surrogate, a code point above U+10FFFF, a lead byte that UTF-8
  // never uses, a continuation byte on its own and two sequences cut short. The last puts its bad
  // byte right after eight plain ones, so a check that steps over ASCII eight bytes at a time must
  // still look at what remains.
  const char* bad[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                       "\x80",     "abc\xC3",      "\xE2\x82",     "aaaaaaaa\xFF"};
  for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(b)) << b;
}

}  // namespace
}  // namespace pexa
