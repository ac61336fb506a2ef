// The believed state from several threads: two repositories are judged at once, neither waiting
// for the other, and one repository asked from two threads answers as when asked alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authoring/governance.h"
#include "base/credential_store.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/signal.h"
#include "support/steerable_store.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

using test::Signal;

void be(const std::shared_ptr<test::SteerableStore>& store) {
  set_credential_store(store);
  reset_device_key_cache_for_tests();
}

// A company whose history holds a believed list with an administrator and two members, its
// settings, and a change of a member's role made with stock git that nobody may make.
fs::path make_company(const fs::path& where, const std::string& name) {
  const auto admin = std::make_shared<test::SteerableStore>();
  be(admin);
  const fs::path repo = test::make_repo_with_files(where, {{"README.md", name + "\n"}});
  governance::setup_identity(RepositoryOnFirstUse(repo), name + " Admin");
  CompanySettings settings;
  settings.name = name;
  governance::save_company(OpenedRepository(repo), settings);
  for (const char* member : {" Reviewer", " Author"}) {
    be(std::make_shared<test::SteerableStore>());
    governance::setup_identity(RepositoryOnFirstUse(repo), name + member);
  }
  be(admin);
  std::vector<Signer> list = signers_from_text(test::git(repo, "show HEAD:.pexa-signers.json"));
  list.back().role = Role::Admin;
  test::write_file(repo / kSignersFile, signers_pretty(list));
  test::git(repo, "commit -q -am Promote");
  return repo;
}

// Everything the believed state answers of a repository, as text, each call on a repository
// opened by this thread (an opened repository is never shared between threads).
std::string answers(const fs::path& repo) {
  std::string out;
  auto add = [&](const auto& record) {
    json::Json j;
    json::to_json(j, record);
    out += j.dump() + "\n";
  };
  const OpenedRepository opened(repo, ErrorKind::GitFailed);
  const std::shared_ptr<const believed::State> state = believed::released_state(opened);
  out += state && state->signers->established ? "established\n" : "not established\n";
  for (const Signer& s : state->signers->list) out += s.name + " " + std::string(s.role.text()) + "\n";
  add(believed::report(opened));
  for (const SignerView& s : list_signers(opened)) add(s);
  const std::optional<git::Id> root = believed::trust_root(opened);
  out += (root ? root->hex() : "-") + "\n";
  out += read_company_released(opened).name + "\n";
  return out;
}

// Each run starts as a new process on these clones does: nothing in memory, nothing kept in the
// git folder, so every call sets up its state anew.
void forget_everything(const std::vector<fs::path>& repos) {
  believed::clear_cache();
  for (const fs::path& repo : repos)
    for (const char* kept : {"pexa-governance-trees", "pexa-trust-root", "pexa-believed-walk"})
      fs::remove(repo / ".git" / kept);
}

class BelievedThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    a = make_company(dir / "a", "Alpha");
    b = make_company(dir / "b", "Beta");
    a_folder = fs::canonical(a / ".git");
    forget_everything({a, b});
    alone_a = answers(a);
    forget_everything({a, b});
    alone_b = answers(b);
    forget_everything({a, b});
  }
  void TearDown() override { believed::set_setup_hook_for_tests(nullptr); }

  // Holds the first call that sets up repository A inside its set-up until `release` is raised,
  // having raised `inside`.
  void hold_first_setup_of_a(Signal& inside, Signal& release) {
    auto first = std::make_shared<std::once_flag>();
    believed::set_setup_hook_for_tests([this, first, &inside, &release](const fs::path& folder) {
      if (fs::canonical(folder) != a_folder) return;
      std::call_once(*first, [&] {
        inside.raise();
        release.wait();
      });
    });
  }

  test::TempDir dir;
  fs::path a, b, a_folder;
  std::string alone_a, alone_b;
};

}  // namespace

TEST_F(BelievedThreads, TwoRepositoriesAreJudgedAtOnceWithTheAnswersOfEachAlone) {
  ASSERT_NE(alone_a, alone_b);
  // The answers say something: the stock-git promotion is listed and not believed.
  EXPECT_NE(alone_a.find("\"what\":[{\"kind\":\"role\""), std::string::npos) << alone_a;
  EXPECT_NE(alone_a.find("Alpha Author reader"), std::string::npos) << alone_a;

  Signal inside_a, b_done;
  hold_first_setup_of_a(inside_a, b_done);
  std::string at_once_a, at_once_b;
  std::thread first([&] { at_once_a = answers(a); });
  inside_a.wait();
  // A's call is inside its set-up and stays there until B has every answer: were B's calls to
  // wait for A's, this would never return (and the suite's time limit would report the test).
  std::thread second([&] { at_once_b = answers(b); });
  second.join();
  b_done.raise();
  first.join();
  EXPECT_EQ(at_once_a, alone_a);
  EXPECT_EQ(at_once_b, alone_b);
}

TEST_F(BelievedThreads, OneRepositoryFromTwoThreadsAnswersAsWhenAskedAlone) {
  Signal inside_a, second_asks;
  hold_first_setup_of_a(inside_a, second_asks);
  std::string one, other;
  std::thread first([&] { one = answers(a); });
  inside_a.wait();
  // The second call starts while the first holds the state it sets up: they take turns.
  std::thread second([&] {
    second_asks.raise();
    other = answers(a);
  });
  second.join();
  first.join();
  EXPECT_EQ(one, alone_a);
  EXPECT_EQ(other, alone_a);

  // And with both running free from a cold start, and again with what they kept.
  believed::set_setup_hook_for_tests(nullptr);
  for (bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "cold" : "kept");
    if (cold) forget_everything({a, b});
    std::string x, y, z;
    std::thread tx([&] { x = answers(a); });
    std::thread ty([&] { y = answers(a); });
    std::thread tz([&] { z = answers(b); });
    tx.join();
    ty.join();
    tz.join();
    EXPECT_EQ(x, alone_a);
    EXPECT_EQ(y, alone_a);
    EXPECT_EQ(z, alone_b);
  }
}
