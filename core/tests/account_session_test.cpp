/*
 * Tests the stored account session and the PKCE helpers. Each session test starts with a new
 * counting store installed as the credential store and with an empty session cache, so the number
 * of store reads shows whether a load was answered from memory. Store failures are switched on by
 * flags and recognized by the code of the error thrown. The PKCE test uses none of this.
 */
#include <gtest/gtest.h>

#include <memory>

#include "accounts/session.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "support/steerable_store.h"

namespace pexa::accounts {
namespace {

class AccountSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture shares this store with the session code, so a test can read its counter and set
    // its failure flags while the code uses it.
    store_ = std::make_shared<test::SteerableStore>();
    set_credential_store(store_);
    reset_session_cache_for_tests();
  }
  void TearDown() override { reset_session_cache_for_tests(); }

  // Answers the code of the CoreError that `call` throws, or "" when it throws nothing; other
  // exceptions pass through. The view is used after the exception is gone, so code() must refer to
  // text that outlives it.
  std::string_view code_of(auto&& call) {
    try {
      call();
    } catch (const CoreError& e) {
      return e.code();
    }
    return "";
  }

  std::shared_ptr<test::SteerableStore> store_;
};

TEST_F(AccountSessionTest, NoEntryIsNoSessionAndAsksTheStoreEachTime) {
  EXPECT_EQ(load_session(), std::nullopt);
  EXPECT_EQ(load_session(), std::nullopt);
  // Two loads, two reads: a missing entry is not remembered.
  EXPECT_EQ(store_->gets, 2);
  delete_session();  // nothing stored: still a success
}

TEST_F(AccountSessionTest, AStoredSessionIsTheExactSecretAndIsThenReadFromTheCache) {
  const AccountSession s{"tok-1", "änn@example.com", "Änn \"Q\" Berg"};
  store_session(s);
  EXPECT_EQ(store_->get(kAppIdentifier, kSessionAccount),
            std::string(R"({"token":"tok-1","email":"änn@example.com","name":"Änn \"Q\" Berg"})"));
  // Taken after the direct read above, so that only loads can change the count from here on.
  const int before = store_->gets;
  EXPECT_EQ(load_session(), s);
  EXPECT_EQ(store_->gets, before);

  // A new process (empty cache) reads it back from the store, then no more.
  reset_session_cache_for_tests();
  EXPECT_EQ(load_session(), s);
  EXPECT_EQ(load_session(), s);
  EXPECT_EQ(store_->gets, before + 1);
}

TEST_F(AccountSessionTest, EntriesAreReadStrictly) {
  struct Case {
    const char* secret;
    std::optional<AccountSession> session;
  };
  // Key order and unknown keys do not matter. A missing name, a name that is no string, a repeated
  // key, text after the object and text that is no JSON are each refused.
  const Case cases[] = {
      {R"({"name":"N","extra":1,"email":"e","token":"t"})", AccountSession{"t", "e", "N"}},
      {R"({"token":"t","email":"e"})", std::nullopt},
      {R"({"token":"t","email":"e","name":5})", std::nullopt},
      {R"({"token":"t","email":"e","name":"N","name":"M"})", std::nullopt},
      {R"({"token":"t","email":"e","name":"N"} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    // The next line writes past the cache, so a session left there by an earlier case would hide
    // the new entry.
    reset_session_cache_for_tests();
    store_->set(kAppIdentifier, kSessionAccount, c.secret);
    if (c.session) {
      EXPECT_EQ(load_session(), c.session) << c.secret;
    } else {
      EXPECT_EQ(code_of([] { load_session(); }), "release_invalid") << c.secret;
      // A damaged entry is removed without being read.
      delete_session();
      EXPECT_EQ(load_session(), std::nullopt);
    }
  }
}

TEST_F(AccountSessionTest, StoreFailuresKeepTheCacheAsItWas) {
  const AccountSession first{"t1", "a@example.com", "A"};
  store_session(first);
  store_->fail_set = true;
  EXPECT_EQ(code_of([] { store_session({"t2", "b@example.com", "B"}); }), "key_storage_failed");
  EXPECT_EQ(load_session(), first);

  // A failed delete still empties the cache, so the entry is found again afterwards.
  store_->fail_set = false;
  store_->fail_remove = true;
  EXPECT_EQ(code_of([] { delete_session(); }), "key_storage_failed");
  store_->fail_remove = false;
  const int before = store_->gets;
  EXPECT_EQ(load_session(), first);
  // The one extra read proves that the cache was emptied although the store kept the entry.
  EXPECT_EQ(store_->gets, before + 1);
}

TEST(Pkce, PairsAreFreshAndTheChallengeIsTheS256OfTheVerifier) {
  // The verifier and challenge of RFC 7636, Appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkcePair a = pkce_pair(), b = pkce_pair();
  EXPECT_NE(a.verifier, b.verifier);
  for (const PkcePair& p : {a, b}) {
    EXPECT_EQ(p.verifier.size(), 43u);
    // A SHA-256 digest has 256 bits; at 6 bits a character, unpadded base64url needs 43
    // characters.
    EXPECT_EQ(p.challenge.size(), 43u);
    EXPECT_EQ(
        p.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
  }
}

}  // namespace
}  // namespace pexa::accounts
