// The main of every test program. The program's caches that outlive a test (the device key, the
// remote's credential, the GitLab connection) are emptied before each test case, so a case finds
// the state of a new process whether CTest runs it alone or after others in the same process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "provider/connection.h"
#include "signing/device_key.h"
#include "version_control/remote.h"

namespace {

class GlobalResets : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    pexa::reset_device_key_cache_for_tests();
    pexa::reset_credential_cache_for_tests();
    pexa::provider::reset_connection_cache_for_tests();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new GlobalResets);
  return RUN_ALL_TESTS();
}
