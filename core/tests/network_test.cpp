// A remote that accepts connections and never answers (a captive portal, a hung server): every
// network operation ends on its own with "remote_unreachable", a cancellation ends it at once, and
// a synchronisation hanging on it leaves the repository's write lock free.
#include "version_control/remote/network.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "remote_fixture.h"
#include "support/silent_server.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;
using Clock = std::chrono::steady_clock;

class SilentRemote : public test::CompanyRemote {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    connect(me, server.url(), "ann", "tok");
  }
  void TearDown() override {
    set_network_timeouts_for_tests(kConnectTimeout, kStallTimeout);
    set_name_lookup_delay_for_tests(0ms);
    CompanyRemote::TearDown();
  }
  test::SilentServer server;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(SilentRemote, EveryNetworkOperationEndsOnItsOwnAsUnreachable) {
  set_network_timeouts_for_tests(2s, 300ms);
  const Credential credential{"ann", "tok", credential_origin(server.url())};
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"sync", [&] { (void)sync(me); }},
      {"clone", [&] { clone_company_repo(server.url(), "ann", "tok", dir / "joined"); }},
      {"push",
       [&] {
         git::Repository repo = git::discover_repository(me);
         (void)push(repo.get(), credential, {});
       }},
      {"remote draft deletion", [&] { delete_remote_draft(me, "POL-001"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(error_of(c.run), ErrorKind::RemoteUnreachable);
    // Generous against the 0.3 s stall limit; without a limit the call never returns.
    EXPECT_LT(seconds_since(start), 20.0);
  }
  EXPECT_FALSE(fs::exists(dir / "joined" / ".git"));
}

TEST_F(SilentRemote, CancellingEndsAHangingSyncAndTheWriteLockStaysFree) {
  set_network_timeouts_for_tests(2s, 600s);
  auto hanging = std::async(std::launch::async, [&] { return error_of([&] { (void)sync(me); }); });
  std::this_thread::sleep_for(300ms);
  {
    // A writer during the fetch gets the lock at once: the sync holds it only for its local half.
    RepositoryWriteGuard guard(me);
    EXPECT_TRUE(guard.holds());
  }
  EXPECT_EQ(hanging.wait_for(0s), std::future_status::timeout);
  const Clock::time_point cancelled = Clock::now();
  cancel_network_operations(me / "POL-001.md");  // any path into the repository
  ASSERT_EQ(hanging.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(hanging.get(), ErrorKind::RemoteUnreachable);
  EXPECT_LT(seconds_since(cancelled), 20.0);
}

// A name server that never answers holds the lookup, not the socket: the connect limit covers it,
// and a cancellation ends the wait for it.
TEST_F(SilentRemote, ANameLookupThatNeverEndsIsGivenUpOn) {
  set_name_lookup_delay_for_tests(600s);
  set_network_timeouts_for_tests(500ms, 600s);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(error_of([&] { (void)sync(me); }), ErrorKind::RemoteUnreachable);
  EXPECT_LT(seconds_since(start), 20.0);

  set_network_timeouts_for_tests(600s, 600s);
  auto hanging = std::async(std::launch::async, [&] { return error_of([&] { (void)sync(me); }); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hanging.wait_for(0s), std::future_status::timeout);
  start = Clock::now();
  cancel_network_operations(me);
  ASSERT_EQ(hanging.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(hanging.get(), ErrorKind::RemoteUnreachable);
  EXPECT_LT(seconds_since(start), 20.0);
}

}  // namespace
}  // namespace pexa
