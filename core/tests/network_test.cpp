// A remote that accepts connections and never answers (a captive portal, a hung server): every
// network operation ends on its own with "remote_unreachable", a cancellation ends it at once, and
// a synchronisation hanging on it leaves the repository's write lock free.
#include "version_control/network.h"

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "remote_fixture.h"
#include "support/drip_server.h"
#include "support/signal.h"
#include "support/silent_server.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;

class SilentRemote : public test::CompanyRemote {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    connect(me, server.url(), "ann", "tok");
  }
  void TearDown() override {
    set_network_wait_hook_for_tests(nullptr);
    set_sync_queued_hook_for_tests(nullptr);
    set_network_timeouts_for_tests(kConnectTimeout, kStallTimeout);
    set_name_lookup_delay_for_tests(0ms);
    set_low_speed_limit_for_tests(kLowSpeedLimit, kLowSpeedTime);
    CompanyRemote::TearDown();
  }
  // Raised once a network operation waits on the remote, and so can be cancelled.
  test::Signal& network_waits() {
    set_network_wait_hook_for_tests([&] { waiting.raise(); });
    return waiting;
  }
  test::SilentServer server;
  test::Signal waiting;
};

// The CoreError `f` throws; nullopt when it returns normally.
template <class F>
std::optional<CoreError> thrown(F&& f) {
  try {
    f();
  } catch (const CoreError& e) {
    return e;
  }
  return std::nullopt;
}

// The connection is made at once, so nothing but the stall limit can end a call: without it the
// call never returns. The error says which limit ended it.
TEST_F(SilentRemote, EveryNetworkOperationEndsOnItsOwnAsUnreachable) {
  set_network_timeouts_for_tests(2s, 300ms);
  const Credential credential{"ann", "tok", credential_origin(server.url())};
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"sync", [&] { (void)sync(test::opened(me)); }},
      {"clone", [&] { clone_company_repo(server.url(), "ann", "tok", dir / "joined"); }},
      {"push", [&] { (void)push(OpenedRepository(me), credential, {}); }},
      {"remote draft deletion", [&] { delete_remote_draft(test::opened(me), "POL-001"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CoreError> error = thrown(c.run);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::RemoteUnreachable);
    EXPECT_NE(error->detail().find("the remote stopped answering"), std::string::npos) << error->detail();
    EXPECT_TRUE(network_gave_up());
  }
  EXPECT_FALSE(fs::exists(dir / "joined" / ".git"));
}

TEST_F(SilentRemote, CancellingEndsAHangingSyncAndTheWriteLockStaysFree) {
  set_network_timeouts_for_tests(2s, 600s);
  test::Signal& fetching = network_waits();
  auto hanging =
      std::async(std::launch::async, [&] { return error_of([&] { (void)sync(test::opened(me)); }); });
  fetching.wait();
  {
    // A writer during the fetch gets the lock at once: the sync holds it only for its local half.
    RepositoryWriteGuard guard(me);
    EXPECT_TRUE(guard.holds());
  }
  EXPECT_EQ(hanging.wait_for(0s), std::future_status::timeout);
  // Nothing but the cancellation ends the sync within its 600 s limit, far beyond the suite's.
  cancel_network_operations(me / "POL-001.md");  // any path into the repository
  EXPECT_EQ(hanging.get(), ErrorKind::RemoteUnreachable);
}

// A name server that never answers holds the lookup, not the socket: the connect limit covers it,
// and a cancellation ends the wait for it.
TEST_F(SilentRemote, ANameLookupThatNeverEndsIsGivenUpOn) {
  set_name_lookup_delay_for_tests(600s);
  // Nothing but the connect limit ends the lookup within its 600 s, far beyond the suite's limit.
  set_network_timeouts_for_tests(500ms, 600s);
  EXPECT_EQ(error_of([&] { (void)sync(test::opened(me)); }), ErrorKind::RemoteUnreachable);

  set_network_timeouts_for_tests(600s, 600s);
  test::Signal& looking_up = network_waits();
  auto hanging =
      std::async(std::launch::async, [&] { return error_of([&] { (void)sync(test::opened(me)); }); });
  looking_up.wait();
  EXPECT_EQ(hanging.wait_for(0s), std::future_status::timeout);
  // And now nothing but the cancellation ends it.
  cancel_network_operations(me);
  EXPECT_EQ(hanging.get(), ErrorKind::RemoteUnreachable);
}

// A synchronisation queued behind one that a disconnection ends finds no remote either.
TEST_F(SilentRemote, ASyncQueuedBehindOneEndedByADisconnectionFindsNoRemote) {
  set_network_timeouts_for_tests(2s, 600s);
  test::Signal& fetching = network_waits();
  test::Signal waits_behind;
  set_sync_queued_hook_for_tests([&] { waits_behind.raise(); });
  auto first =
      std::async(std::launch::async, [&] { return error_of([&] { (void)sync(test::opened(me)); }); });
  fetching.wait();
  auto queued =
      std::async(std::launch::async, [&] { return error_of([&] { (void)sync(test::opened(me)); }); });
  waits_behind.wait();
  // Nothing but the disconnection ends the first within its 600 s limit.
  disconnect(me);
  EXPECT_EQ(first.get(), ErrorKind::RemoteUnreachable);
  EXPECT_EQ(queued.get(), ErrorKind::NoRemote);
}

// A remote that sends a byte now and then never reaches the stall limit; the low-speed limit
// ends it. The limits are scaled down: 1,000 bytes/s over 1 s against a byte every 0.2 s, and the
// stall limit is far beyond the suite's, so nothing else ends the call.
TEST_F(SilentRemote, ARemoteThatDripsEndsAsUnreachable) {
  test::DripServer drip(200ms);
  connect(me, drip.url(), "ann", "tok");
  set_network_timeouts_for_tests(2s, 600s);
  set_low_speed_limit_for_tests(1'000, 1s);
  const std::optional<CoreError> error = thrown([&] { (void)sync(test::opened(me)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ErrorKind::RemoteUnreachable);
  EXPECT_NE(error->detail().find("the remote answers too slowly"), std::string::npos) << error->detail();
  EXPECT_TRUE(network_gave_up());
}

}  // namespace
}  // namespace pexa
