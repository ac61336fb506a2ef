/*
 * Checks the text forms of release and approval records: what is written, what reads back and what
 * is refused. The writers are compared byte for byte with Python's json module, since a signature
 * holds only for the exact text. A release text joins a record and an SSH signature armour, which
 * split_release_text takes apart again, and ssh-keygen confirms the signature and the fingerprint
 * from outside. The last test reads records back from git tag messages. The tests need python3
 * under /usr/bin, ssh-keygen, sha256sum and git on the machine.
 */
#include "signing/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "signing/keys.h"
#include "signing/sshsig.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

// Python's json module builds the record from its fields by the documented rules (draft_head
// only when set, approvals only when not empty) and writes it: an independent writer.
const char* kPythonRecord = R"PY(
import json, sys
f = json.load(open(sys.argv[1], encoding='utf-8'))
if sys.argv[3] == 'record':
    keys = ['schema', 'doc_id', 'version', 'content_sha256', 'approver_name', 'approver_role', 'signed_at']
    rec = dict(zip(keys, f[:7]))
    if f[7] is not None: rec['draft_head'] = f[7]
    if f[8]: rec['approvals'] = [{'payload': p, 'signature': s} for p, s in f[8]]
    out = json.dumps(rec, ensure_ascii=False, separators=(',', ':'))
else:
    out = json.dumps({'payload': f[0], 'signature': f[1]}, ensure_ascii=False, indent=2)
open(sys.argv[2], 'w', encoding='utf-8', newline='').write(out)
)PY";

class RecordsTest : public ::testing::Test {
 protected:
  test::TempDir dir;

  // Passes the fields to the script above and returns the file it wrote. Python parses in.json, so
  // how that file is escaped does not matter; only Python's own output is compared. The mode
  // "record" selects the record form and any other word the approval form.
  std::string python(const json::Json& fields, const std::string& mode) {
    test::write_file(dir / "in.json", json::compact(fields));
    test::write_file(dir / "w.py", kPythonRecord);
    test::run("/usr/bin/python3 " + sh_quote((dir / "w.py").string()) + " " +
              sh_quote((dir / "in.json").string()) + " " + sh_quote((dir / "out.json").string()) + " " +
              mode);
    return test::read_file(dir / "out.json");
  }

  // The positions are an agreement with the script: 0 to 6 are the keys written each time, 7 is
  // draft_head and 8 the approvals. A null doc_id or version is written as null, whereas a null at
  // position 7 leaves the key out. Moving an entry here means moving it in the script as well.
  static json::Json fields_of(const ReleaseRecord& r) {
    auto opt = [](const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); };
    json::Json approvals = json::Json::array();
    for (const auto& a : r.approvals) approvals.push_back({a.payload, a.signature});
    return json::Json::array({r.schema, opt(r.doc_id), opt(r.version), r.content_sha256, r.approver_name,
                              std::string(r.approver_role.text()), r.signed_at, opt(r.draft_head),
                              approvals});
  }
};

ReleaseRecord sample() {
  ReleaseRecord r;
  r.schema = 2;
  r.doc_id = "POL-001";
  r.version = "1.0";
  r.content_sha256 = std::string(64, 'a');
  r.approver_name = "Jörg Müller";
  r.approver_role = Role::Admin;
  r.signed_at = 1767225600;
  return r;
}

TEST_F(RecordsTest, RecordsAreByteIdenticalToAnIndependentWriter) {
  std::vector<ReleaseRecord> cases;
  cases.push_back(sample());
  {
    ReleaseRecord r = sample();  // no doc_id, no version: both written as null
    r.schema = 1;
    r.doc_id.reset();
    r.version.reset();
    // A negative time must keep its sign when written and when read back.
    r.signed_at = -42;
    cases.push_back(r);
  }
  {
    ReleaseRecord r = sample();  // every escape class, non-ASCII, DEL and the solidus
    r.approver_name = "q\"b\\s/ \b\t\n\f\r \x01\x1f\x7f \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80";
    r.draft_head = "0123456789abcdef0123456789abcdef01234567";
    // The payload is JSON held inside a JSON string, so its quotes are escaped once more. The line
    // feeds of the armour are escaped too, which keeps the whole record on one line.
    r.approvals.push_back(
        {"{\"schema\":1}", "-----BEGIN SSH SIGNATURE-----\nabc\n-----END SSH SIGNATURE-----\n"});
    r.approvals.push_back({"ü", "\x02"});
    cases.push_back(r);
  }
  {
    ReleaseRecord r = sample();  // extremes of the integers
    // The top of a 32-bit unsigned schema and the bottom of a 64-bit signed time. The reader cases
    // below hold values just outside such limits.
    r.schema = 4294967295u;
    r.signed_at = INT64_MIN;
    cases.push_back(r);
  }
  for (const ReleaseRecord& r : cases) {
    const std::string ours = release_record_json(r);
    EXPECT_EQ(ours, python(fields_of(r), "record"));
    auto back = read_release_record(ours);
    // Stops the test here, because reading *back from an empty optional would be undefined.
    ASSERT_TRUE(back.has_value()) << ours;
    EXPECT_EQ(*back, r);
  }
}

TEST_F(RecordsTest, ApprovalFileIsThePrettyFormOfAnIndependentWriter) {
  ApprovalRecord a{release_record_json(sample()),
                   "-----BEGIN SSH SIGNATURE-----\nU1NI\n-----END SSH SIGNATURE-----\n"};
  const std::string pretty = approval_record_pretty(a);
  EXPECT_EQ(pretty, python(json::Json::array({a.payload, a.signature}), "approval"));
  // With position 0, rfind looks only at the very start, so this is a prefix check.
  EXPECT_EQ(pretty.rfind("{\n  \"payload\": \"", 0), 0u);
  // The script writes just what json.dumps returns, which has no closing line feed, so ours must
  // not add one.
  EXPECT_NE(pretty.back(), '\n');
  // The payload goes in as an escaped string and not as a nested object, so its exact text comes
  // back on reading.
  EXPECT_EQ(approval_record_compact(a), "{\"payload\":" + json::Json(a.payload).dump() +
                                            ",\"signature\":" + json::Json(a.signature).dump() + "}");
  EXPECT_EQ(read_approval_record(pretty), a);
}

TEST(RecordReader, AcceptsAndRefuses) {
  const std::string sha(64, 'b');
  // The three required strings. doc_id and version are not among them, so the accepted cases show
  // that both can be left out as well as be null.
  const std::string tail =
      "\"content_sha256\":\"" + sha + "\",\"approver_name\":\"A\",\"approver_role\":\"admin\"";
  struct Case {
    std::string text;
    bool reads;
  };
  // The refused numbers sit next to the limits: -1 and 4294967296 (2^32) for schema,
  // 9223372036854775808 (2^63) for signed_at, while -2^63 still fits. 2.0 is refused because it is
  // not written as an integer. A null is accepted for doc_id, version and draft_head but not for
  // approvals. A record can also be an array of 7 to 9 items in fixed order; 6 or 10 are refused.
  // An approval inside can likewise be a pair or an object.
  const std::vector<Case> cases = {
      {"{\"signed_at\":5," + tail + ",\"schema\":2,\"extra\":[1,{}]}", true},  // any order, unknown keys
      {"{\"schema\":2,\"doc_id\":null,\"version\":null,\"draft_head\":null," + tail + ",\"signed_at\":5}",
       true},
      {" {\"schema\":2," + tail + ",\"signed_at\":5} \t\r\n", true},
      {"{\"schema\":2," + tail + ",\"signed_at\":5} x", false},             // trailing text
      {"\xef\xbb\xbf{\"schema\":2," + tail + ",\"signed_at\":5}", false},   // byte-order mark
      {"{\"schema\":2,\"schema\":2," + tail + ",\"signed_at\":5}", false},  // a key twice
      {"{\"schema\":2," + tail + "}", false},                               // signed_at missing
      {"{\"schema\":-1," + tail + ",\"signed_at\":5}", false},
      {"{\"schema\":4294967296," + tail + ",\"signed_at\":5}", false},
      {"{\"schema\":2.0," + tail + ",\"signed_at\":5}", false},
      {"{\"schema\":2," + tail + ",\"signed_at\":9223372036854775808}", false},
      {"{\"schema\":2," + tail + ",\"signed_at\":-9223372036854775808}", true},
      {"{\"schema\":2," + tail + ",\"signed_at\":5,\"approvals\":null}", false},
      {"{\"schema\":2," + tail + ",\"signed_at\":5,\"approvals\":[]}", true},
      {"{\"schema\":2," + tail +
           ",\"signed_at\":5,\"approvals\":[[\"p\",\"s\"],{\"signature\":\"s\",\"payload\":\"p\"}]}",
       true},
      {"{\"schema\":2," + tail + ",\"signed_at\":5,\"approvals\":[[\"p\"]]}", false},
      {"{\"schema\":2," + tail + ",\"signed_at\":5,\"doc_id\":7}", false},
      {"[2,\"POL-1\",null,\"" + sha + "\",\"A\",\"admin\",5]", true},
      {"[2,\"POL-1\",null,\"" + sha + "\",\"A\",\"admin\",5,\"abc\",[]]", true},
      {"[2,\"POL-1\",null,\"" + sha + "\",\"A\",\"admin\"]", false},
      {"[2,\"POL-1\",null,\"" + sha + "\",\"A\",\"admin\",5,null,[],1]", false},
      {"\"text\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_release_record(c.text).has_value(), c.reads) << c.text;

  // Eight items, so the array ends at draft_head and has no approvals. The null in third place
  // must read as no version.
  auto arr = read_release_record("[2,\"POL-1\",null,\"" + sha + "\",\"A\",\"admin\",5,\"abc\"]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->draft_head, "abc");
  EXPECT_FALSE(arr->version);
}

// The same rules as for records: keys in any order and unknown ones passed over, but a missing
// key, a repeated key or a value that is not a string is refused. The array form takes exactly two
// items.
TEST(ApprovalReader, AcceptsAndRefuses) {
  EXPECT_TRUE(read_approval_record("{\"signature\":\"s\",\"x\":1,\"payload\":\"p\"}"));
  EXPECT_TRUE(read_approval_record("[\"p\",\"s\"]"));
  EXPECT_FALSE(read_approval_record("[\"p\",\"s\",\"t\"]"));
  EXPECT_FALSE(read_approval_record("{\"payload\":\"p\"}"));
  EXPECT_FALSE(read_approval_record("{\"payload\":\"p\",\"payload\":\"p\",\"signature\":\"s\"}"));
  EXPECT_FALSE(read_approval_record("{\"payload\":1,\"signature\":\"s\"}"));
  EXPECT_FALSE(read_approval_record("{\"payload\":\"\xff\",\"signature\":\"s\"}"));  // not UTF-8
}

TEST(RecordWriter, InvalidUtf8IsReleaseInvalid) {
  ReleaseRecord r = sample();
  r.approver_name = "\xff";
  try {
    release_record_json(r);
    // Reached only if the writer let the text through. FAIL returns from the test and throws
    // nothing, so the catch below cannot swallow it. The byte 0xff does not occur in valid UTF-8.
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ReleaseInvalid);
  }
}

TEST_F(RecordsTest, ReleaseTextIsCheckedBySshKeygen) {
  DeviceKey key = generate_key();
  // Neither part is a real approval; the record must carry both strings unchanged all the same, as
  // the comparison below checks.
  std::vector<ApprovalRecord> approvals = {{"{\"a\":1}", "sig"}};
  const std::string text = release_payload("POL-001", "2.0", std::string(64, 'c'), "Ann", Role::Approver,
                                           1767225600, std::string(40, 'd'), approvals, key);
  auto parts = split_release_text(text);
  ASSERT_TRUE(parts);
  auto record = read_release_record(parts->record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->schema, 2u);
  EXPECT_EQ(record->approvals, approvals);
  EXPECT_EQ(record->draft_head, std::string(40, 'd'));
  EXPECT_EQ(text.back(), '\n');

  // Both parts are written just as the split returned them, since one byte more or less in the
  // payload would make the signature check fail.
  test::write_file(dir / "payload", std::string(parts->record));
  test::write_file(dir / "payload.sig", std::string(parts->armour));
  // check-novalidate checks the signature against the key it carries and needs no list of allowed
  // signers.
  const std::string check = "ssh-keygen -Y check-novalidate -n pexa.release.v1 -s " +
                            sh_quote((dir / "payload.sig").string()) + " < " +
                            sh_quote((dir / "payload").string()) + " >/dev/null 2>&1";
  EXPECT_EQ(test::run_status(check).status, 0);
  // An SSH signature covers its namespace as well, so a release signature must not pass as an
  // approval, even with the same key and payload.
  const std::string wrong_ns = "ssh-keygen -Y check-novalidate -n pexa.approval.v1 -s " +
                               sh_quote((dir / "payload.sig").string()) + " < " +
                               sh_quote((dir / "payload").string()) + " >/dev/null 2>&1";
  EXPECT_NE(test::run_status(wrong_ns).status, 0);

  // The facts name the signature's key as ssh-keygen prints its fingerprint.
  test::write_file(dir / "k.pub", public_key_line(key) + "\n");
  // ssh-keygen prints the key size, the fingerprint and a comment on one line, so the fingerprint
  // is searched for in it and not compared whole.
  const std::string printed = test::run("ssh-keygen -l -E sha256 -f " + sh_quote((dir / "k.pub").string()));
  auto facts = release_facts(text);
  ASSERT_TRUE(facts);
  EXPECT_NE(printed.find(facts->fingerprint), std::string::npos) << printed;
  EXPECT_EQ(facts->approver_name, "Ann");
  EXPECT_EQ(facts->signed_at, 1767225600);
  EXPECT_EQ(release_signed_at(text), 1767225600);
}

// The record is the text up to the first line feed, or the whole text when there is none.
// release_signed_at needs only that record, while release_facts also needs an armour after it, so
// it gives nothing when the second part is absent or is no armour. In the last case the record
// stands on the second line, where it is not looked for.
TEST(ReleaseTextReaders, WithoutLineFeed) {
  const std::string line = release_record_json(sample());
  EXPECT_EQ(release_signed_at(line), 1767225600);  // read whole
  EXPECT_FALSE(release_facts(line));
  EXPECT_FALSE(release_facts(line + "\nnot an armour"));
  EXPECT_FALSE(release_signed_at("garbage\n" + line));
}

TEST_F(RecordsTest, HashDocumentAndRecordedDraftHeads) {
  fs::path repo =
      test::make_repo_with_files(dir / "repo", {{"POL-001.md", "---\ndoc_id: POL-001\n---\nx\n"}});
  // sha256sum prints 64 hex digits and then the file name; cut keeps only the digits.
  EXPECT_EQ(hash_document(repo / "POL-001.md"),
            test::run("sha256sum " + sh_quote((repo / "POL-001.md").string()) + " | cut -c1-64"));
  try {
    // An unreadable file must raise an error and not return the hash of empty content.
    hash_document(repo / "missing.md");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ReadFailed);
  }

  ReleaseRecord with = sample();
  with.draft_head = "1111111111111111111111111111111111111111";
  // Makes an annotated tag from a message file kept outside the repository. Without
  // --cleanup=verbatim git would tidy the message and end it with a line feed, and the POL-003
  // case below depends on there being none.
  auto tag = [&](const std::string& name, const std::string& message) {
    test::write_file(dir / "msg", message);
    test::git(repo, "tag -a -F " + sh_quote((dir / "msg").string()) + " --cleanup=verbatim " + name);
  };
  tag("release/POL-001/1.0", release_record_json(with) + "\nsig\n");
  tag("release/POL-001/1.1", release_record_json(sample()) + "\nsig\n");  // no draft head
  tag("release/POL-002/1.0", "not a record\n");
  tag("release/POL-003/1.0", release_record_json(with));  // no line feed: the whole text is the record
  // POL-001/1.0 and POL-003/1.0 each give the same head, and it is listed twice, so repeats are
  // kept. The tag without a draft head and the one that holds no record are passed over without an
  // error.
  EXPECT_EQ(recorded_draft_heads(OpenedRepository(repo)),
            (std::vector<std::string>{*with.draft_head, *with.draft_head}));
}

}  // namespace
