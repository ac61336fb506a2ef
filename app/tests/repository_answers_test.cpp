// The answers of the repository-wide reads on a generated company repository with released
// documents, a release of our own and open drafts, held as digests of the reply text: rewriting
// how these answers are produced must not change a byte of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "authoring/draft_list.h"
#include "base/credential_store.h"
#include "base/hash.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "company_repo.h"
#include "compliance/search.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "store/repository.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

// The reply as the window and the test bridge put it on the wire.
std::string on_wire(const Reply& r) { return pexa::cmd::wire_text(r); }

// The text with every occurrence of the temporary root replaced, so digests hold across runs.
std::string rooted(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "<root>");
  return text;
}

class RepositoryAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::cmd::install_identity_checker();
  }
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  Json ok(const Reply& r) {
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
    return r.json;
  }
  std::string digest(const Reply& r) { return pexa::hash_bytes(rooted(on_wire(r), repo_.string())); }

  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
};

TEST_F(RepositoryAnswers, StayByteForByteOnAGeneratedCompany) {
  repo_ = tmp_ / "company";
  pexa::bench::write_company_repo(repo_, 400);
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  test::commit_files(repo_, {{pexa::kSignersFile, pexa::signers_pretty({me})}}, "Trust Ada");
  ASSERT_FALSE(
      pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = me.public_key; }));
  const std::string root = repo_.string();
  auto args = [&](Json extra) {
    Json a = {{"repoPath", root}};
    a.update(extra);
    return a;
  };

  Json created = ok(call("new_document", {{"path", root},
                                          {"docType", "POL"},
                                          {"title", "Information security"},
                                          {"created", "2026-03-01"},
                                          {"locale", "en"}}));
  const std::string doc = created["path"];
  ok(call("save_document",
          args({{"docPath", doc}, {"body", "# Scope\n\nAll sites.\n"}, {"addresses", {"5.2"}}})));
  ok(call("release_document", args({{"docPath", doc},
                                    {"releasedOn", "2026-03-02"},
                                    {"signedAt", 1772409600},
                                    {"changeNote", nullptr}})));
  ok(call("start_new_version",
          args({{"docPath", root + "/PRO-001.md"}, {"bump", "Minor"}, {"created", "2026-03-03"}})));
  ok(call(
      "new_document",
      {{"path", root}, {"docType", "REC"}, {"title", "Audit"}, {"created", "2026-03-04"}, {"locale", "en"}}));
  ok(call("switch_branch", {{"path", root}, {"branch", "main"}}));

  struct Case {
    const char* what;
    Reply reply;
    const char* digest;
  };
  const Case cases[] = {
      {"open_repository", call("open_repository", {{"path", root}}),
       "85e4752f0b1e4608ba681da55bd4e9e35fa0c6c8b158975a2ccb64219c6f8518"},
      {"verify released", call("verify_document", {{"path", doc}}),
       "cccc1bdbf347235e8a342cc7f3bc20527b8c38f7a154a8b853797068e33899f2"},
      {"verify never released", call("verify_document", {{"path", root + "/PRO-002.md"}}),
       "d2cb8b4afc3fd8478cef10868c1fdc29b59fac9098996ba4c424f5f60a7be920"},
  };
  for (const Case& c : cases) EXPECT_EQ(digest(c.reply), c.digest) << c.what << ": " << on_wire(c.reply);

  test::write_file(doc, test::read_file(doc) + "Edited after the release.\n");
  const Reply changed = call("verify_document", {{"path", doc}});
  EXPECT_EQ(digest(changed), "2c2b49222fb357c497b7cca648378eb99808f02e8fa128f5426c442a10862666")
      << on_wire(changed);

  // The two large answers are written straight as text; the object tree of the same values must
  // give the same bytes on the wire (the open drafts, the release and an edited file included).
  ok(call("switch_branch", {{"path", root}, {"branch", "main"}}));
  const pexa::OpenedRepository opened(repo_);
  Json view = Json::object();
  view["documents"] = Json::array();
  for (const auto& d : pexa::released_summaries(opened)) view["documents"].push_back(Json(*d));
  view["drafts"] = Json(pexa::list_drafts(opened));
  const auto branch = pexa::discover(opened.handle()).branch;
  view["current_branch"] = branch ? Json(*branch) : Json(nullptr);
  EXPECT_FALSE(view["drafts"].empty());
  EXPECT_EQ(on_wire(call("open_repository", {{"path", root}})), on_wire(Reply::ok(view)));
  for (const char* query : {"nonconformity", "Corrective ACTION", "edited", "no-such-word", " "}) {
    SCOPED_TRACE(query);
    const Json hits = Json(pexa::search_documents(pexa::RepositoryOnFirstUse(repo_), query));
    EXPECT_EQ(on_wire(call("search_documents", args({{"query", query}}))), on_wire(Reply::ok(hits)));
  }
}

}  // namespace
