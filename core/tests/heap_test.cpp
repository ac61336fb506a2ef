// Memory over repeated use of the library calls behind sync and draft deletion.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "authoring/create.h"
#include "authoring/drafts.h"
#include "remote_fixture.h"

using namespace pexa;

namespace {

class HeapTest : public test::CompanyRemote {};

}  // namespace

// Heap bytes in use; a call that leaks makes this grow with every round.
static std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Syncing with nothing to do and creating and abandoning drafts, round after round, keep the
// heap flat: the library calls that leak on every configuration entry are not taken.
TEST_F(HeapTest, RepeatedSyncsAndAbandonedDraftsKeepTheHeapFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own books; its leak check covers this";
#endif
  struct Case {
    const char* name;
    std::function<void()> round;
  } cases[] = {
      {"sync with nothing to do", [&] { (void)sync(test::opened(me)); }},
      {"create and abandon",
       [&] {
         CreatedDocument d = create_document(me, "POL", "Policy", "Me Admin", "2026-03-01", std::nullopt,
                                             std::nullopt, "en", std::nullopt);
         abandon_draft(me, d.doc_id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) c.round();  // caches and pools settle
    const std::size_t before = heap_in_use();
    for (int i = 0; i < 60; ++i) c.round();
    const std::size_t after = heap_in_use();
    EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) / 1024 << " KiB";
  }
}
