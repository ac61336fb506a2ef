/*
 * Runs the readiness command on a repository with one released document and checks the report it
 * answers, then the refusals for a path without a repository and for a missing argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_host.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

using pexa::cmd::Reply;
using pexa::testing::call;
namespace test = pexa::test;

// An answered call gives a fixed text that equals no code, so a comparison fails readably.
std::string rejection(const Reply& r) { return r.kind == Reply::Kind::Rejection ? r.text() : "(answered)"; }

TEST(ReadinessCommands, ReadinessAnswersTheReport) {
  test::TempDir tmp;
  const auto repo = test::make_repo_with_files(
      tmp / "r",
      {{"POL-001.md", "---\ndoc_id: POL-001\nstatus: released\naddresses: [\"4.3\"]\n---\n# Scope\n"}});
  Reply r = call("readiness", {{"repoPath", repo.string()}, {"today", "2026-01-01"}, {"locale", "de"}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["covered"], 1);
  EXPECT_EQ(r.json["applicable"], 19);
  // One of 19 requirements is 5.26 percent, reported as the whole number 5.
  EXPECT_EQ(r.json["percent"], 5);
  ASSERT_EQ(r.json["requirements"].size(), 19u);
  EXPECT_EQ(r.json["requirements"][0]["title"], "Anwendungsbereich des Qualitätsmanagementsystems");
  EXPECT_EQ(r.json["requirements"][0]["state"], "covered");
  EXPECT_EQ(r.json["requirements"][0]["doc_id"], "POL-001");

  EXPECT_EQ(
      rejection(call("readiness", {{"repoPath", (tmp / "none").string()}, {"today", "x"}, {"locale", "en"}})),
      "not_in_git_repo");
  // Only the beginning is compared; what follows the colon is left open.
  EXPECT_TRUE(rejection(call("readiness", {{"repoPath", repo.string()}, {"today", "2026-01-01"}}))
                  .starts_with("invalid args `locale` for command `readiness`: "));
}

}  // namespace
