/*
 * Checks the signer list that a repository keeps as JSON: how its text is read and written, how
 * entries are added or changed, and what roles, dates, e-mail domains and signed attestations make
 * of an entry. The tests on format, roles, dates and signatures work mainly on values in memory,
 * while those on the RegistryRepo fixture put the list file into a new git repository and look at
 * its bytes after a call. Registry calls there get a newly opened repository, so a later step sees
 * an earlier one through the file or a commit. Refusals are told apart by the error kind that
 * kind_of catches. Some expected results come from outside the program, so python3, ssh-keygen and
 * OpenSSL have to be present.
 */
#include "signing/registry.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/error.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "support/attestation_signer.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::kind_of;

// Makes a new key on each call and keeps only its public line, so entries built from separate
// calls stand for different keys.
std::string key_line() { return public_key_line(generate_key()); }

// Sets all the optional fields, so a round trip through text that loses one of them shows up as an
// inequality.
Signer full_signer() {
  Signer s;
  // Mixes characters JSON must escape (quote, backslash, tab, 0x01, 0x1f) with ones Python leaves
  // raw when ensure_ascii is off (0x7f, U+2028, the Japanese letters).
  s.name = "Zoë \"Q\" \\ Ünal\t\x01\x1f\x7f \u2028 日本";
  s.role = Role::Approver;
  s.public_key = key_line() + " laptop";
  s.email = "zoe@example.com";
  // The payload brings in the short escapes \n, \r, \b and \f; the slash in the signature has to
  // stay a plain slash, because Python does not escape it.
  s.attestation = IdentityAttestation{"{\"schema\":1}\n\r\b\f", "c2ln/"};
  s.valid_from = "2024-01-01";
  s.valid_until = "2025-12-31";
  s.revoked_at = "2026-01-01";
  return s;
}

// Gives each test its own repository with one README and no signer list, so a test starts from the
// missing-file state unless it writes the file itself.
class RegistryRepo : public ::testing::Test {
 protected:
  void SetUp() override { repo = test::make_repo_with_files(dir / "repo", {{"README.md", "x\n"}}); }
  // Worked out on each call because repo gets its value only in SetUp, after the members are
  // constructed.
  fs::path file() const { return repo / kSignersFile; }
  test::TempDir dir;
  fs::path repo;
};

}  // namespace

// Lets Python parse the text and print it again with an indent of two. Equal bytes prove that the
// text is valid JSON and that escapes, blanks and line breaks follow the same rules.
TEST(SignersFormat, PrettyFormIsByteIdenticalToPythonJson) {
  // The five empty braces are e-mail, attestation, valid_from, valid_until and revoked_at; this
  // entry tests that absent fields leave no trace in the text.
  Signer minimal{"Ann", Role::Reader, key_line(), {}, {}, {}, {}, {}};
  std::vector<Signer> list = {full_signer(), minimal};
  std::string ours = signers_pretty(list);
  test::TempDir dir;
  test::write_file(dir / "in.json", ours);
  // sys.stdout.write adds no line break at the end, so the comparison also demands that the pretty
  // form stops at the closing bracket.
  std::string theirs = test::run(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
      "encoding=\"utf-8\")), "
      "indent=2, ensure_ascii=False))' " +
      sh_quote((dir / "in.json").string()));
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.back(), ']');
  // Absent optional fields are left out, never null; key order is the field order.
  EXPECT_EQ(ours.find("null"), std::string::npos);
  EXPECT_LT(ours.find("\"attestation\""), ours.find("\"valid_from\""));
  EXPECT_NE(ours.find("\\u0001"), std::string::npos);
  EXPECT_NE(ours.find("日本"), std::string::npos);
  // Equal text alone would not show that the reader takes back each field, so the list itself is
  // compared too.
  EXPECT_EQ(signers_from_text(ours), list);
  EXPECT_EQ(signers_pretty({}), "[]");
}

// An entry may be an object with keys in any order or an array in field order. The table fixes
// where the reader is lenient and where it refuses the whole text.
TEST(SignersFormat, ReadingRules) {
  std::string k = key_line();
  // Adds quotes without escaping, which is enough for a key line: its type word, blank and Base64
  // hold no quote or backslash.
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  struct Case {
    std::string text;
    bool ok;
  };
  // Unknown keys are skipped, even when repeated, and null is the same as absent for an optional
  // field but not for a name. An array may stop after the key at three elements and has at most
  // eight, so the one with nine is refused. A known key given twice is refused in the entry and in
  // its attestation, and so is a byte-order mark.
  std::vector<Case> cases = {
      {"[]", true},
      {" [ ] ", true},
      {"[{\"public_key\":" + q(k) + ",\"role\":\"admin\",\"name\":\"A\",\"extra\":[1,{}]}]", true},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) + ",\"email\":null,\"revoked_at\":null}]",
       true},
      {"[[\"A\",\"admin\"," + q(k) + "]]", true},
      {"[[\"A\",\"admin\"," + q(k) + ",null,[\"p\",\"s\"],\"2024-01-01\",null,\"2025-01-01\"]]", true},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) +
           ",\"attestation\":{\"signature\":\"s\",\"payload\":\"p\",\"x\":1}}]",
       true},
      {"", false},
      {"[", false},
      {"{}", false},
      {"[\"A\"]", false},
      {"[[\"A\",\"admin\"]]", false},
      {"[[\"A\",\"admin\"," + q(k) + ",null,null,null,null,null,null]]", false},
      {"[{\"name\":\"A\",\"role\":\"admin\"}]", false},
      {"[{\"name\":null,\"role\":\"admin\",\"public_key\":" + q(k) + "}]", false},
      {"[{\"name\":1,\"role\":\"admin\",\"public_key\":" + q(k) + "}]", false},
      {"[{\"name\":\"A\",\"name\":\"B\",\"role\":\"admin\",\"public_key\":" + q(k) + "}]", false},
      {"[{\"x\":1,\"name\":\"A\",\"x\":2,\"role\":\"admin\",\"public_key\":" + q(k) + "}]", true},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) +
           ",\"attestation\":{\"payload\":\"p\",\"signature\":\"s\",\"payload\":\"q\"}}]",
       false},
      {"\xef\xbb\xbf[]", false},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) + ",\"email\":5}]", false},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) + ",\"attestation\":[\"p\"]}]", false},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) +
           ",\"attestation\":{\"payload\":\"p\"}}]",
       false},
      {"[{\"name\":\"A\",\"role\":\"admin\",\"public_key\":" + q(k) + ",\"attestation\":\"p\"}]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Holds no value when nothing was thrown, which is how an accepted text shows here.
    auto kind = kind_of([&] { signers_from_text(c.text); });
    if (c.ok) {
      EXPECT_FALSE(kind.has_value());
    } else {
      EXPECT_EQ(kind, ErrorKind::ReleaseInvalid);
    }
    // The try_ form has to give the same verdict as the throwing one, with an empty optional in
    // place of the error.
    EXPECT_EQ(try_signers_from_text(c.text).has_value(), c.ok);
  }
  // Six of the eight positions are given: the null e-mail and the two missing last fields all read
  // as absent.
  auto list = signers_from_text("[[\"A\",\"admin\"," + q(k) + ",null,[\"p\",\"s\"],\"2024-01-01\"]]");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].email);
  EXPECT_EQ(list[0].attestation, (IdentityAttestation{"p", "s"}));
  EXPECT_EQ(list[0].valid_from, "2024-01-01");
  EXPECT_FALSE(list[0].valid_until);
}

// A missing file is an empty list, but a file that exists and is empty or cut off is an error.
// Treating the second like the first would let the next write replace a damaged list.
TEST_F(RegistryRepo, MissingEmptyAndTruncatedFiles) {
  EXPECT_TRUE(read_signers(OpenedRepository(repo)).empty());
  EXPECT_TRUE(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)).empty());
  EXPECT_FALSE(my_signer(test::FirstUse(repo), key_line()));

  DeviceKey k = generate_key();
  register_signer(OpenedRepository(repo), "Ann", Role::Admin, k);
  // The first registration creates the file in the pretty form, with absent fields left out and no
  // line break at the end.
  EXPECT_EQ(test::read_file(file()),
            "[\n  {\n    \"name\": \"Ann\",\n    \"role\": \"admin\",\n    \"public_key\": \"" +
                public_key_line(k) + "\"\n  }\n]");

  // Both readers and both writers must refuse, and the bytes must be the same afterwards: a writer
  // has to read the list successfully before it touches the file.
  for (std::string bad : {"", "[{\"name\": \"Ann\""}) {
    test::write_file(file(), bad);
    EXPECT_EQ(kind_of([&] { read_signers(OpenedRepository(repo)); }), ErrorKind::ReleaseInvalid);
    // The list was never committed here, so the released view falls back to the damaged work-tree
    // file and reports the same error.
    EXPECT_EQ(kind_of([&] { read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)); }),
              ErrorKind::ReleaseInvalid);
    EXPECT_EQ(kind_of([&] { register_signer(OpenedRepository(repo), "B", Role::Reader, generate_key()); }),
              ErrorKind::ReleaseInvalid);
    EXPECT_EQ(kind_of([&] { signing::set_signer_role(OpenedRepository(repo), public_key_line(k), "admin"); }),
              ErrorKind::ReleaseInvalid);
    EXPECT_EQ(test::read_file(file()), bad);
  }
  // With no second argument a path outside a repository gives NotInGitRepo; callers that pass
  // another kind, such as GitFailed, get that one.
  EXPECT_EQ(kind_of([&] { read_signers(OpenedRepository(dir / "nowhere")); }), ErrorKind::NotInGitRepo);
}

// The released view takes the list from the tip of the release branch and uses the work tree only
// when that gives none. The names Work and Released tell which source answered.
TEST_F(RegistryRepo, ReleasedViewFallsBackToTheWorkTree) {
  // Two different keys, one for each source, so that the key lookups below also show which list
  // they searched.
  std::string a = key_line(), b = key_line();
  std::string work = "[[\"Work\",\"admin\",\"" + a + "\"]]";
  test::write_file(file(), work);
  // "main" exists and its tip lacks the file.
  EXPECT_EQ(read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)).at(0).name, "Work");
  // The released tip's file wins over the work tree once committed.
  test::commit_files(repo, {{kSignersFile, "[[\"Released\",\"approver\",\"" + b + "\"]]"}});
  // Written again after the commit, so that the work tree and the tip surely differ when the two
  // readers are compared.
  test::write_file(file(), work);
  EXPECT_EQ(read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)).at(0).name, "Released");
  EXPECT_EQ(read_signers(OpenedRepository(repo)).at(0).name, "Work");
  // The lookup follows the released list: key b from the commit is found, while key a, listed only
  // in the work tree, is not.
  ASSERT_TRUE(my_signer(test::FirstUse(repo), b));
  EXPECT_EQ(my_signer(test::FirstUse(repo), b)->role, Role::Approver);
  EXPECT_FALSE(my_signer(test::FirstUse(repo), a));
  // From a file path inside the work tree, too.
  EXPECT_EQ(read_signers_released(OpenedRepository(repo / "README.md", ErrorKind::GitFailed)).at(0).name,
            "Released");

  // Neither "main" nor "master": the work tree.
  fs::path other = test::make_repo_with_files(dir / "other", {{"README.md", "x\n"}}, "trunk");
  test::write_file(other / kSignersFile, work);
  EXPECT_EQ(read_signers_released(OpenedRepository(other, ErrorKind::GitFailed)).at(0).name, "Work");
  EXPECT_EQ(kind_of([&] { read_signers_released(OpenedRepository(dir / "nowhere", ErrorKind::GitFailed)); }),
            ErrorKind::GitFailed);
}

// Entries are matched by the key itself and not by the text of its line, so a comment after the
// key changes nothing for registering or looking up.
TEST_F(RegistryRepo, RegisterAndLookupsCompareKeys) {
  DeviceKey k = generate_key();
  std::string line = public_key_line(k);
  // A hand-written layout with the same entry is not rewritten.
  std::string compact = "[{\"name\":\"Ann\",\"role\":\"admin\",\"public_key\":\"" + line + "\"}]";
  test::write_file(file(), compact);
  // The key is already listed, so the call does nothing: the new name and role are ignored and Ann
  // stays admin.
  register_signer(OpenedRepository(repo), "Other", Role::Reader, k);
  EXPECT_EQ(test::read_file(file()), compact);

  // The same key stored with a comment is the same key: no second entry is appended.
  const std::string commented =
      "[{\"name\":\"Ann\",\"role\":\"admin\",\"public_key\":\"" + line + " ann@laptop\"}]";
  test::write_file(file(), commented);
  register_signer(OpenedRepository(repo), "Second", Role::Reader, k);
  EXPECT_EQ(test::read_file(file()), commented);
  // This key is new and so is appended. A size of two afterwards shows that Second left no entry
  // behind.
  register_signer(OpenedRepository(repo), "Third", Role::Reader, generate_key());
  auto list = read_signers(OpenedRepository(repo));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "Third");
  // The comment in the question differs from the stored one, and the entry is still found.
  auto me = my_signer(test::FirstUse(repo), line + " any comment");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->name, "Ann");
  // Text that does not read as a key finds nothing and raises no error.
  EXPECT_FALSE(my_signer(test::FirstUse(repo), "not a key"));
}

// A role change applies to all entries with the given key, and a key that matches none leaves the
// file alone without an error.
TEST_F(RegistryRepo, SetSignerRole) {
  DeviceKey k = generate_key();
  std::string line = public_key_line(k), other = key_line();
  // A and C hold the same key, C with a comment after it, while B holds another. One call must
  // therefore change the first and third entries and leave the second.
  std::string compact = "[[\"A\",\"reader\",\"" + line + "\"],[\"B\",\"author\",\"" + other +
                        "\"],[\"C\",\"reader\",\"" + line + " second\"]]";
  test::write_file(file(), compact);
  // An unlisted key, text that is no key and an empty text are handled alike: no error and no
  // rewriting into the pretty form.
  for (const std::string& unknown : {key_line(), std::string("garbage"), std::string()}) {
    signing::set_signer_role(OpenedRepository(repo), unknown, "admin");
    EXPECT_EQ(test::read_file(file()), compact);
  }
  signing::set_signer_role(OpenedRepository(repo), line + " whatever", "approver");
  auto list = read_signers(OpenedRepository(repo));
  EXPECT_EQ(list[0].role, Role::Approver);
  EXPECT_EQ(list[1].role, Role::Author);
  EXPECT_EQ(list[2].role, Role::Approver);
  // A change writes the whole list again, so the compact array layout has turned into pretty
  // objects.
  EXPECT_EQ(test::read_file(file()), signers_pretty(list));

  // The same role again still rewrites the file in the pretty form; any text is a role.
  test::write_file(file(), compact);
  signing::set_signer_role(OpenedRepository(repo), other, "author");
  EXPECT_EQ(test::read_file(file()), signers_pretty(signers_from_text(compact)));
  // Even an empty role is stored and read back as it stands; no check against the known names
  // takes place here.
  signing::set_signer_role(OpenedRepository(repo), other, "");
  EXPECT_EQ(read_signers(OpenedRepository(repo))[1].role.text(), "");
}

// The list file must not be a link: following one would read or change a file outside the place
// where the list belongs.
TEST_F(RegistryRepo, NoWriteThroughASymbolicLink) {
  fs::path outside = dir / "outside.json";
  // The target does not exist yet. A check that follows links would take the list for missing, and
  // writing it would then create outside.json.
  fs::create_symlink(outside, file());  // dangling
  EXPECT_EQ(kind_of([&] { register_signer(OpenedRepository(repo), "Ann", Role::Admin, generate_key()); }),
            ErrorKind::InvalidPath);
  EXPECT_FALSE(fs::exists(outside));
  // is_symlink looks at the link itself, so this shows that the refused call did not replace it
  // with a regular file.
  EXPECT_TRUE(fs::is_symlink(file()));
  // The target is now a valid empty list, so the refusals that follow can come only from the link
  // and not from the content.
  test::write_file(outside, "[]");
  EXPECT_EQ(kind_of([&] { read_signers(OpenedRepository(repo)); }), ErrorKind::InvalidPath);
  EXPECT_EQ(kind_of([&] { write_signers(OpenedRepository(repo), {}); }), ErrorKind::InvalidPath);
  EXPECT_EQ(test::read_file(outside), "[]");
}

// Covers the check whether this device's own key is revoked, then the view of each entry that is
// shown to users.
TEST_F(RegistryRepo, ViewsAndDeviceKeyRevocation) {
  // The store must be replaced before the cache is reset: device_public_key then takes its key
  // from the memory store and not from one remembered earlier in the process.
  set_credential_store(make_memory_credential_store());
  reset_device_key_cache_for_tests();
  std::string mine = device_public_key();
  // Stored with a comment although the device's own line has none, so the revocation check must
  // match by key and not by text.
  Signer listed{"Me", Role::Author, mine + " c", "me@Example.com", {}, "2024-01-01", {}, {}};
  write_signers(OpenedRepository(repo), {listed});
  EXPECT_FALSE(device_key_revoked(OpenedRepository(repo)));
  listed.revoked_at = "2025-01-01";
  write_signers(OpenedRepository(repo),
                {Signer{"Other", Role::Admin, key_line(), {}, {}, {}, {}, "2020-01-01"}, listed});
  EXPECT_TRUE(device_key_revoked(OpenedRepository(repo)));

  // The text after the type is not Base64. Such an entry must still be listed, with an empty
  // fingerprint, so that one bad line does not hide or break the rest.
  Signer broken{"Broken", Role::Admin, "ssh-ed25519 !!!", {}, {}, {}, {}, {}};
  write_signers(OpenedRepository(repo), {listed, broken});
  auto views = list_signers(OpenedRepository(repo, ErrorKind::GitFailed));
  ASSERT_EQ(views.size(), 2u);
  // The stored line has a comment and mine has none; equal fingerprints show that the comment does
  // not enter the hash.
  EXPECT_EQ(views[0].fingerprint, *fingerprint(std::string_view(mine)));
  EXPECT_EQ(views[1].fingerprint, "");
  json::Json j = views[0];
  // Unlike the stored list, the view writes an absent date as null. The comparison is on text, so
  // it also fixes the order of the keys.
  EXPECT_EQ(json::compact(j),
            "{\"name\":\"Me\",\"role\":\"author\",\"fingerprint\":\"" + views[0].fingerprint +
                "\",\"public_key\":\"" + mine +
                " c\",\"email\":\"me@Example.com\","
                "\"assurance\":\"self_asserted\",\"valid_from\":\"2024-01-01\","
                "\"valid_until\":null,\"revoked_at\":\"2025-01-01\",\"lookalike_name\":false}");
  // ssh-keygen computes the same fingerprint.
  test::write_file(dir / "k.pub", mine + "\n");
  // ssh-keygen prints size, comment and type around the fingerprint, so it is searched for within
  // the output.
  EXPECT_NE(test::run("ssh-keygen -lf " + sh_quote((dir / "k.pub").string())).find(views[0].fingerprint),
            std::string::npos);
}

// Role words match exactly, with no trimming or case folding: "admin" has rank 4, while "Admin"
// and " admin" drop to 0. Release needs rank 3 or more.
TEST(Roles, RanksAndRelease) {
  struct Case {
    const char* role;
    int rank;
    bool release;
  };
  for (const Case& c : std::vector<Case>{{"reader", 0, false},
                                         {"author", 1, false},
                                         {"reviewer", 2, false},
                                         {"approver", 3, true},
                                         {"admin", 4, true},
                                         {"Admin", 0, false},
                                         {" admin", 0, false},
                                         {"approver ", 0, false},
                                         {"owner", 0, false},
                                         {"", 0, false}}) {
    SCOPED_TRACE(c.role);
    const RoleWord role = RoleWord::read(c.role);
    // Rank 0 does not tell a reader from an unknown word, so known() is checked separately below.
    EXPECT_EQ(role_rank(role), c.rank);
    EXPECT_EQ(role_authorizes_release(role), c.release);
    // Only the exact names are roles the program knows; every text reads back as it stands.
    EXPECT_EQ(role.known().has_value(), c.rank > 0 || std::string_view(c.role) == "reader");
    EXPECT_EQ(role.text(), c.role);
  }
}

TEST(Roles, UnknownRolesPassThroughTheListAndItsView) {
  // A role another program wrote stays as it stands when the list is read, written back and shown.
  const std::string text =
      "[\n  {\n    \"name\": \"Owen\",\n    \"role\": \"owner\",\n    \"public_key\": \"" + key_line() +
      "\"\n  },\n  {\n    \"name\": \"Ada\",\n    \"role\": \"Admin\",\n    \"public_key\": \"" + key_line() +
      "\"\n  }\n]";
  const std::vector<Signer> list = signers_from_text(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(signers_pretty(list), text);
  // An unknown role ranks like a reader but is not equal to Reader, and "Admin" is not equal to
  // Admin; comparison goes by the word and not by the rank.
  EXPECT_NE(list[0].role, Role::Reader);
  EXPECT_NE(list[1].role, Role::Admin);
  EXPECT_EQ(list[0].role, RoleWord::read("owner"));
  EXPECT_NE(list[0].role, list[1].role);
  EXPECT_EQ(json::Json(list[1].to_view(CompanySettings{}))["role"], "Admin");
}

// Checks one signing time against an entry's dates, which are compared as text with the UTC day of
// that time.
TEST(Validity, WindowViolation) {
  // 2024-06-15 00:00:00 UTC and the last second of that day.
  const std::int64_t day = 1718409600, last = day + 86399;
  using V = std::optional<WindowViolation>;
  struct Case {
    std::optional<std::string> from, until, revoked;
    std::int64_t at;
    V want;
  };
  // Both ends of the validity window belong to it, so a window of one day accepts its first and
  // last second. Revocation counts from the start of its day: revoked on the 15th fails at 00:00
  // that day, revoked on the 16th still passes at 23:59:59 on the 15th. When window and revocation
  // are both broken, revocation is reported.
  std::vector<Case> cases = {
      {{}, {}, {}, day, V{}},
      {"2024-06-15", "2024-06-15", {}, day, V{}},
      {"2024-06-15", "2024-06-15", {}, last, V{}},
      {"2024-06-16", {}, {}, last, WindowViolation::SignedOutsideValidity},
      {{}, "2024-06-14", {}, day, WindowViolation::SignedOutsideValidity},
      {{}, {}, "2024-06-15", day, WindowViolation::SignedAfterRevocation},
      {{}, {}, "2024-06-16", last, V{}},
      {"2030-01-01", "2020-01-01", "2024-06-15", day, WindowViolation::SignedAfterRevocation},
      {{}, {}, "2024-06-1", day, WindowViolation::SignedAfterRevocation},  // a prefix sorts first
  };
  for (const Case& c : cases) {
    // The key "k" would not read as a key, which does not matter here because the answer depends
    // on the dates alone.
    Signer s{"A", Role::Admin, "k", {}, {}, c.from, c.until, c.revoked};
    EXPECT_EQ(window_violation(s, c.at), c.want)
        << c.from.value_or("-") << " " << c.until.value_or("-") << " " << c.revoked.value_or("-");
  }
  EXPECT_EQ(violation_text(WindowViolation::SignedAfterRevocation), "signed_after_revocation");
  EXPECT_EQ(violation_text(WindowViolation::SignedOutsideValidity), "signed_outside_validity");
}

// An e-mail counts as domain verified when the part after its single @ equals a verified domain,
// whatever the case of its letters.
TEST(Assurance, DomainVerified) {
  CompanySettings company;
  // The second value is the date of verification. pending.org has none, so an address there stays
  // self-asserted.
  company.domains = {{"example.com", "2024-01-01", "t"}, {"pending.org", {}, "t"}};
  struct Case {
    std::optional<std::string> email;
    IdentityAssurance want;
  };
  // A subdomain does not inherit the verification of its parent, and an address with two @ signs
  // is refused although its last part is example.com.
  for (const Case& c : std::vector<Case>{{"ann@example.com", IdentityAssurance::DomainVerified},
                                         {"Ann@EXAMPLE.Com", IdentityAssurance::DomainVerified},
                                         {"ann@pending.org", IdentityAssurance::SelfAsserted},
                                         {"ann@sub.example.com", IdentityAssurance::SelfAsserted},
                                         {"ann.example.com", IdentityAssurance::SelfAsserted},
                                         {"a@b@example.com", IdentityAssurance::SelfAsserted},
                                         {std::nullopt, IdentityAssurance::SelfAsserted}}) {
    Signer s{"A", Role::Admin, key_line(), c.email, {}, {}, {}, {}};
    EXPECT_EQ(identity_assurance(s, company), c.want) << c.email.value_or("(none)");
  }
}

// Starts from one attestation that verifies and then changes one thing at a time, so each refusal
// can be put down to that change.
TEST(Attestation, VerifiesAndTamperedVariantsFail) {
  std::string key = key_line();
  CompanySettings company;
  company.accounts = AccountsBinding{"co_123", "https://accounts.example"};
  company.domains = {{"example.com", "2024-01-01", {}}};
  Signer s{"Ann", Role::Admin, key + " laptop", "ann@example.com", {}, {}, {}, {}};
  // The claims spell the e-mail in other letter case and give the key without its comment; both
  // still have to match the entry.
  s.attestation = test::attest(test::claims_json("co_123", "Ann@Example.COM", key));
  EXPECT_TRUE(attestation_verifies(s, company));
  EXPECT_EQ(identity_assurance(s, company), IdentityAssurance::Attested);
  EXPECT_EQ(s.to_view(company).assurance, IdentityAssurance::Attested);

  // Gives a signing key other than the one attest uses by default, for a signature that is correct
  // but comes from a signer not on the list of accepted keys.
  std::array<unsigned char, 32> other_seed{};
  other_seed[0] = 7;
  // A change gets both the signer and the company settings, since a missing accounts binding
  // breaks the check just as a bad claim does.
  struct Variant {
    const char* what;
    std::function<void(Signer&, CompanySettings&)> change;
  };
  // The signature covers the payload's exact bytes, so one blank added after signing is enough to
  // fail, though the JSON means the same. A signature has 64 bytes, or 86 characters of unpadded
  // Base64url; cut to 40 characters it gives only 30 bytes.
  std::vector<Variant> variants = {
      {"another company",
       [&](Signer& x, CompanySettings&) {
         x.attestation = test::attest(test::claims_json("co_999", "ann@example.com", key));
       }},
      {"another e-mail",
       [&](Signer& x, CompanySettings&) {
         x.attestation = test::attest(test::claims_json("co_123", "bob@example.com", key));
       }},
      {"a longer e-mail",
       [&](Signer& x, CompanySettings&) {
         // The blank after the address must count as a difference: e-mails are compared without
         // regard to case but are not trimmed.
         x.attestation = test::attest(test::claims_json("co_123", "ann@example.com ", key));
       }},
      {"another key",
       [&](Signer& x, CompanySettings&) {
         x.attestation = test::attest(test::claims_json("co_123", "ann@example.com", key_line()));
       }},
      {"schema 2",
       [&](Signer& x, CompanySettings&) {
         // The last argument is the schema number; everything else in these claims fits the entry.
         x.attestation = test::attest(test::claims_json("co_123", "ann@example.com", key, 2));
       }},
      {"payload changed after signing", [&](Signer& x, CompanySettings&) { x.attestation->payload += " "; }},
      {"signed by an untrusted key",
       [&](Signer& x, CompanySettings&) {
         x.attestation = test::attest(test::claims_json("co_123", "ann@example.com", key), other_seed);
       }},
      {"padded signature", [&](Signer& x, CompanySettings&) { x.attestation->signature += "=="; }},
      {"standard Base64 alphabet",
       [&](Signer& x, CompanySettings&) {
         std::string& t = x.attestation->signature;
         for (char& c : t) c = c == '-' ? '+' : c == '_' ? '/' : c;
         // A signature may happen to hold neither - nor _, and the swap above would then leave it
         // valid. Forcing one + keeps this variant broken for every random key.
         if (t.find_first_of("+/") == std::string::npos) t[0] = '+';
       }},
      {"short signature", [&](Signer& x, CompanySettings&) { x.attestation->signature.resize(40); }},
      {"claims not JSON", [&](Signer& x, CompanySettings&) { x.attestation = test::attest("not json"); }},
      {"claims missing a key",
       [&](Signer& x, CompanySettings&) {
         x.attestation = test::attest("{\"schema\":1,\"company\":\"co_123\",\"email\":\"ann@example.com\"}");
       }},
      {"claims with a repeated key",
       [&](Signer& x, CompanySettings&) {
         // Both company values are equal and correct, so the refusal comes from the repetition
         // itself.
         x.attestation = test::attest(
             "{\"schema\":1,\"company\":\"co_123\",\"company\":\"co_123\",\"email\":"
             "\"ann@example.com\",\"public_key\":\"" +
             key + "\"}");
       }},
      {"no e-mail", [&](Signer& x, CompanySettings&) { x.email.reset(); }},
      {"no attestation", [&](Signer& x, CompanySettings&) { x.attestation.reset(); }},
      {"no accounts binding", [&](Signer&, CompanySettings& c) { c.accounts.reset(); }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    // Works on copies, so a change made by one variant does not reach the next.
    Signer x = s;
    CompanySettings c = company;
    v.change(x, c);
    EXPECT_FALSE(attestation_verifies(x, c));
    // Falls back to the domain, or to nothing.
    EXPECT_NE(identity_assurance(x, c), IdentityAssurance::Attested);
  }
  // The sequence form of the claims is accepted.
  Signer seq = s;
  // The order of the array is schema, company, e-mail and key, the same as the key order of the
  // object form.
  seq.attestation = test::attest("[1,\"co_123\",\"ann@example.com\",\"" + key + "\"]");
  EXPECT_TRUE(attestation_verifies(seq, company));
}

// Shows two inputs for which the plain signature equation holds and the strict check still has to
// say no.
TEST(Attestation, StrictEd25519RefusesWhatOpenSslAccepts) {
  // Key and R both the neutral point, S zero: [S]B = R + [k]A holds for every message, so plain
  // verification accepts this "signature" of anything.
  std::array<std::uint8_t, 32> neutral{};
  // A point is encoded as its y value in little-endian bytes, and the neutral point has y = 1,
  // hence a single 1 in the first byte.
  neutral[0] = 1;
  // The first 32 bytes are R and the last 32 are S. Setting byte 0 to 1 makes R the neutral point
  // and leaves S at zero.
  std::string sig(64, '\0');
  sig[0] = 1;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, neutral.data(), 32), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing; the message is then given in
  // one call.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()), 1);
  const std::string msg = "anything";
  // This has to succeed: it proves that the refusal below comes from the strict rules and not from
  // a badly built example.
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), 64,
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
            1);
  EXPECT_FALSE(ed25519_verify_strict(neutral, sig, msg));

  // A real signature verifies; with S + L (same point equation, non-canonical) it does not.
  auto good = test::ed25519_sign(test::kServiceSeed, msg);
  auto keys = trusted_attestation_keys();
  // Makes keys[0] valid to use; the next check shows that this one key belongs to kServiceSeed.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(ed25519_verify_strict(keys[0], good, msg));
  // The group order L, lowest byte first. The final 0x10 is its leading term, 2^252.
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string bumped = good;
  unsigned carry = 0;
  // Adds L to S byte by byte from the lowest end: 0xff + 0xed gives 0x1ec, so 0xec is stored and 1
  // is carried. S is below L, so the sum is below 2^254 and fits the 32 bytes with no carry left
  // over.
  for (int i = 0; i < 32; ++i) {
    // The cast to unsigned char comes first because char may be signed, and a byte such as 0xff
    // would otherwise be added as -1.
    unsigned v = static_cast<unsigned char>(bumped[32 + i]) + order[i] + carry;
    bumped[32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  EXPECT_FALSE(ed25519_verify_strict(keys[0], bumped, msg));

  // Every small-order encoding is refused as a key, also with the sign bit set.
  for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000080",
                          "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
                          "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    std::array<std::uint8_t, 32> k{};
    // Two hex digits make one byte: for i = 1 the characters at 2 and 3 are read.
    for (int i = 0; i < 32; ++i)
      k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    EXPECT_FALSE(ed25519_verify_strict(k, good, msg)) << hex;
  }
}

// Inputs of zero to three bytes cover each possible remainder when bytes are taken in groups of
// three.
TEST(Attestation, Base64Url) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\xfb\xff\xfe", 3)}) {
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
  // The bytes fb ff fe split into the six-bit values 62, 63, 63, 62, the two places where this
  // alphabet differs from standard Base64.
  EXPECT_EQ(base64url_encode("\xfb\xff\xfe"), "-__-");
  // "Zh" has the right length and alphabet, but its last four bits are not zero; only "Zg" is the
  // proper form of "f". A single "a" carries six bits, too few for a byte.
  for (const char* bad : {"Zg==", "Zh", "a", "ab+/", "ab c"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

// A trust-list key line is one Ed25519 key and at most a plain comment; every other text makes
// the entry match no key and show no fingerprint, so it can neither sign nor stand in an
// allowed-signers file as more than one key. Generated from a good line by each kind of damage.
TEST(TrustKeyLines, OnlyOneEd25519KeyAndAPlainCommentRead) {
  const DeviceKey key = generate_key();
  const std::string line = public_key_line(key);
  // Skips the 12 characters of "ssh-ed25519 " to get the bare Base64 part.
  const std::string b64 = line.substr(12);
  const std::string other = public_key_line(generate_key());
  struct Case {
    std::string line;
    bool reads;
  };
  // One blank stands between type and key and one before the comment, which may not be empty or
  // begin with a blank. The key blob has 51 bytes, exactly 68 Base64 characters without padding,
  // so an added = or a dropped character breaks it. Invalid UTF-8 and Unicode line breaks in the
  // comment are refused as well.
  std::vector<Case> cases = {
      {line, true},
      {line + " laptop", true},
      {line + " Ada's laptop (2024)", true},
      {line + " caf\xC3\xA9", true},
      {line + " ", false},
      {" " + line, false},
      {line + "\n", false},
      {line + "\n\"Ada\" " + other, false},
      {line + "\nadmin " + other, false},
      {line + " x\radmin " + other, false},
      {line + " \xE2\x80\xA8" + "admin", false},  // U+2028
      {line + " \xC2\x85", false},                // U+0085
      {line + " \x7F", false},
      {line + " \xFF", false},
      {"ssh-ed25519\t" + b64, false},
      {"ssh-ed25519  " + b64, false},
      {"ssh-rsa " + b64, false},
      {"cert-authority " + line, false},
      {"ssh-ed25519 " + b64 + "=", false},
      {"ssh-ed25519 " + b64.substr(0, b64.size() - 1), false},
      {line + "  two blanks", false},
      {"", false},
  };
  // Any control character inside the comment, at any place.
  for (unsigned char c = 0; c < 0x20; ++c)
    cases.push_back({line + " a" + std::string(1, static_cast<char>(c)) + "b", false});
  // The line reader, the key match and the fingerprint must agree on each line; if they differed,
  // an entry could match a key while showing no fingerprint.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_trust_key_line(c.line).has_value(), c.reads);
    Signer s{"Ada", Role::Admin, c.line, {}, {}, {}, {}, {}};
    EXPECT_EQ(signer_key_matches(s, public_key_of(key)), c.reads);
    EXPECT_EQ(s.to_view(CompanySettings{}).fingerprint.empty(), !c.reads);
  }
}

// Names equal after normalisation and case folding are marked unless one address joins them.
TEST_F(RegistryRepo, LookAlikeNamesAreMarkedUnlessOneAddressJoinsThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;  // name, e-mail
    std::vector<bool> marked;
  };
  // Names are compared after folding case, width, composed letters and invisible joiners. Entries
  // with equal names stay unmarked only if they share an e-mail, which is compared without regard
  // to case; a missing e-mail joins nothing. Some literals are split because a \x escape would
  // otherwise take the following D or d as another hex digit.
  const std::vector<Case> cases = {
      {"different names", {{"Ada", {}}, {"Eve", {}}}, {false, false}},
      {"same name, no e-mail", {{"Ada", {}}, {"Ada", {}}}, {true, true}},
      {"case and width",
       {{"Ada", {}},
        {"\xEF\xBC\xA1"
         "DA",
         {}}},
       {true, true}},  // fullwidth A
      {"composed and decomposed", {{"Zo\xC3\xAB", {}}, {"Zoe\xCC\x88", {}}}, {true, true}},
      {"a zero-width joiner inside",
       {{"Ada", {}},
        {"A\xE2\x80\x8D"
         "da",
         {}}},
       {true, true}},
      {"different e-mails", {{"Ada", "ada@acme.example"}, {"ada", "eve@evil.example"}}, {true, true}},
      {"one without an e-mail", {{"Ada", "ada@acme.example"}, {"Ada", {}}}, {true, true}},
      {"a second computer", {{"Ada", "ada@acme.example"}, {"Ada", "Ada@Acme.example"}}, {false, false}},
      {"a second computer beside another",
       {{"Ada", "ada@acme.example"}, {"Ada", "ada@acme.example"}, {"Bob", {}}},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Signer> list;
    for (const auto& [name, email] : c.entries)
      list.push_back({name, Role::Reader, key_line(), email, {}, {}, {}, {}});
    write_signers(OpenedRepository(repo), list);
    std::vector<bool> marked;
    // Views come back in list order, so each mark lines up with its entry in the case.
    for (const SignerView& v : list_signers(OpenedRepository(repo))) marked.push_back(v.lookalike_name);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST_F(RegistryRepo, WritersRefuseNamesWithControlsOrOuterBlanksAndKeysThatDoNotRead) {
  // The last name ends in U+00A0, a no-break space, which counts as an outer blank just as a plain
  // one does.
  for (const std::string name : {"Ada\n\"Eve\"", "Ada ", " Ada", "Ada\r", "Ada\xC2\xA0"}) {
    EXPECT_EQ(kind_of([&] { register_signer(OpenedRepository(repo), name, Role::Reader, generate_key()); }),
              ErrorKind::NameInvalid)
        << name;
  }
  // Names a pattern language would read specially are only names: they are kept as given.
  for (const std::string name : {"Eve,Ada", "*", "!Ada"})
    EXPECT_EQ(kind_of([&] { register_signer(OpenedRepository(repo), name, Role::Reader, generate_key()); }),
              std::nullopt)
        << name;
  // A comment that would not read in the list is left out of the written line.
  const DeviceKey key = generate_key();
  // The key part stays valid and only the comment is bad, so registering has to succeed and drop
  // just the comment.
  PublicKey with_comment = public_key_of(key);
  with_comment.comment = "laptop\nadmin " + key_line();
  register_signer(OpenedRepository(repo), "Kim", Role::Reader, with_comment);
  const std::vector<Signer> list = read_signers(OpenedRepository(repo));
  // back() on an empty list is undefined, so the test stops here if nothing was written. New
  // entries go to the end, which makes Kim the last one after the names registered above.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().public_key, public_key_line(key));
  EXPECT_TRUE(read_trust_key_line(list.back().public_key));
}

// The walk's reader that keeps unchanged entries answers exactly what a whole parse answers, for
// one version of a large list after another, whatever a pusher writes into them.
TEST(SignersFormat, ReadingOneVersionAfterAnotherAgreesWithAWholeParse) {
  std::vector<Signer> list;
  for (int i = 0; i < 1500; ++i)
    list.push_back({"Person " + std::to_string(i), Role::Reader, key_line(), {}, {}, {}, {}, {}});
  const std::string base = signers_pretty(list);
  // Guards the size this test is meant for: 1500 key lines of 80 characters alone make 120000
  // bytes, well over 64 KiB.
  ASSERT_GT(base.size(), 64u * 1024);
  // The match begins at the line break before the first entry's closing brace. Four characters on
  // is the comma between the entries, so second - 4 is the place to add keys at the end of the
  // first entry.
  const std::size_t second = base.find("\n  },\n  {") + 4;
  std::vector<std::string> versions = {base};
  // Changes a single entry, leaving the other 1499 as they were in the version before.
  list[7].role = Role::Admin;
  versions.push_back(signers_pretty(list));
  // The same text twice in a row: a version with no change at all.
  versions.push_back(signers_pretty(list));
  list.push_back(full_signer());
  versions.push_back(signers_pretty(list));
  // A piece that is no whole entry: an unknown key holding objects laid out like entries.
  std::string nested = versions.back();
  // The inserted value contains the same characters that separate two entries, so a reader that
  // cuts the text at that pattern would cut inside an entry here.
  nested.insert(second - 4, ",\n    \"x\": [{\"a\": 1\n  },\n  {\"b\": 2}]");
  versions.push_back(nested);
  // A known key repeated inside one entry, a byte-order mark, blanks around the list, a comma
  // too many, an entry that is no object, a list with one entry.
  std::string repeated = base;
  repeated.insert(second - 4, ",\n    \"role\": \"admin\"");
  versions.push_back(repeated);
  versions.push_back("\xEF\xBB\xBF" + base);
  versions.push_back(" " + base + "\n");
  std::string comma = base;
  // The text ends in a line break and a bracket, so this puts the comma right after the last
  // entry's brace.
  comma.insert(base.size() - 2, ",");
  versions.push_back(comma);
  std::string array_entry = base;
  // The first entry now opens with a bracket but still closes with a brace, so the text is not
  // valid JSON.
  array_entry.replace(array_entry.find("  {"), 3, "  [");
  versions.push_back(array_entry);
  // Comes back to a good list after broken ones, to show that a refused version does not spoil
  // what was kept.
  versions.push_back(base);
  versions.push_back(signers_pretty({list[0]}));
  versions.push_back(base);
  // Shared by all the versions on purpose: what is kept from one reading must not change the
  // answer for the next.
  KeptSigners kept;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<std::vector<Signer>> whole = try_signers_from_text(versions[i]);
    // Two empty optionals are equal, so for a broken version agreement means that both readers
    // refuse it.
    EXPECT_EQ(try_signers_from_text_reusing(versions[i], kept), whole);
    // The first version must really be read; otherwise both readers could refuse everything and
    // still agree.
    if (i == 0) {
      EXPECT_TRUE(whole);
    }
  }
}
