// Files dropped on the window reach the page as data through one collecting call; only local
// file URIs become paths.
#include "platform/page_events.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/file_drop.h"
#include "platform/framework.h"

using namespace pexa::app;
using pexa::cmd::Reply;
using Json = nlohmann::ordered_json;

namespace {

// Returns the reply that arrived before invoke_framework came back, or nothing. The callback
// writes to a local, so this is only for commands that answer at once; a fetch that may have to
// wait goes through Waiting.
std::optional<Reply> call(std::string_view name, Json args) {
  std::optional<Reply> got;
  invoke_framework(name, args, [&](Reply r) { got = std::move(r); });
  return got;
}

// Holds the outcome of a fetch that may be answered later. The callback keeps a pointer to this
// object, which must therefore outlive the wait. The count shows both an answer that came too
// early and a second one.
struct Waiting {
  std::optional<Reply> reply;
  int answers = 0;
  void fetch() {
    fetch_page_events([this](Reply r) {
      reply = std::move(r);
      ++answers;
    });
  }
};

class PageEvents : public ::testing::Test {
 protected:
  // Listeners and queued events belong to no object the test owns, so they are cleared on both
  // sides of each test.
  void SetUp() override { reset_page_events(); }
  void TearDown() override { reset_page_events(); }
};

TEST_F(PageEvents, ListenFetchAndUnlistenThroughTheFrameworkCommands) {
  auto drop = call(kEventsListen, {{"event", "drag-drop"}});
  auto leave = call(kEventsListen, {{"event", "drag-leave"}});
  ASSERT_EQ(drop->kind, Reply::Kind::Json);
  ASSERT_TRUE(drop->json.is_number_unsigned());
  // The two ids must differ, since unlisten names its listener by id alone.
  EXPECT_NE(drop->json, leave->json);
  EXPECT_EQ(call(kEventsListen, Json::object())->kind, Reply::Kind::Rejection);

  // Nothing queued: the fetch waits, and the next event answers it.
  Waiting w;
  w.fetch();
  EXPECT_EQ(w.answers, 0);
  // An event without a listener is reported as false and must leave the waiting fetch unanswered.
  EXPECT_FALSE(emit_page_event(kDragOver, Json::object()));  // nobody listens for it
  EXPECT_EQ(w.answers, 0);
  // The quote, the line break and the closing script tag must arrive as plain data inside the JSON
  // string.
  EXPECT_TRUE(emit_page_event(kDragDrop, {{"paths", {"/a b/\"q\"\n</script>.docx"}}}));
  ASSERT_EQ(w.answers, 1);
  EXPECT_EQ(w.reply->json.dump(),
            R"([{"event":"drag-drop","payload":{"paths":["/a b/\"q\"\n</script>.docx"]}}])");

  // Queued events are answered at once, in order.
  emit_page_event(kDragLeave, Json::object());
  // The earlier fetch was used up by its one answer, so these two events find nobody waiting and
  // are queued.
  emit_page_event(kDragDrop, {{"paths", Json::array()}});
  auto now = call(kEventsFetch, Json::object());
  ASSERT_EQ(now->json.size(), 2u);
  EXPECT_EQ(now->json[0]["event"], "drag-leave");

  // A newer fetch takes over from a waiting one; the last unlisten ends the waiting fetch.
  Waiting first, second;
  first.fetch();
  // At most one fetch waits: the second call answers the first with an empty list and takes its
  // place.
  second.fetch();
  EXPECT_EQ(first.answers, 1);
  EXPECT_EQ(first.reply->json, Json::array());
  EXPECT_EQ(call(kEventsUnlisten, {{"eventId", drop->json}})->kind, Reply::Kind::Json);
  // The drag-leave listener is still there, so the fetch goes on waiting until that one is removed
  // too.
  EXPECT_EQ(second.answers, 0);
  EXPECT_TRUE(page_listens(kDragLeave));
  EXPECT_FALSE(page_listens(kDragDrop));
  call(kEventsUnlisten, {{"eventId", leave->json}});
  EXPECT_EQ(second.answers, 1);
  EXPECT_FALSE(emit_page_event(kDragDrop, Json::object()));
  // Without listeners a fetch does not wait.
  EXPECT_EQ(call(kEventsFetch, Json::object())->json, Json::array());
}

TEST_F(PageEvents, ANewPageStartsWithoutListeners) {
  listen_page_event(kDragDrop);
  // No fetch is waiting, so this event is still queued when the reset comes; the new page must not
  // receive it.
  emit_page_event(kDragDrop, Json::object());
  reset_page_events();
  EXPECT_FALSE(page_listens(kDragDrop));
  EXPECT_EQ(call(kEventsFetch, Json::object())->json, Json::array());
}

TEST(DroppedPaths, OnlyLocalFileUrisBecomePaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // In the first case %20 becomes a space and %22 a quote. An empty host and localhost both count
  // as this machine, any other host does not, and the scheme may be in capitals.
  const Case cases[] = {
      {"file:///home/a/Quality%20%22manual%22%20B.docx", "/home/a/Quality \"manual\" B.docx"},
      {"file://localhost/tmp/x.pdf", "/tmp/x.pdf"},
      {"FILE:///tmp/upper.txt", "/tmp/upper.txt"},
      {"file://server/share/x.docx", std::nullopt},
      {"https://example.org/x.docx", std::nullopt},
      {"smb://server/x.docx", std::nullopt},
      {"/tmp/plain-path", std::nullopt},
      {"file:relative", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_local_path(c.uri), c.path) << c.uri;
  // The list ends at the null pointer. Entries that give no path are left out and the others keep
  // their order, so four addresses yield two paths.
  const char* list[] = {"https://x/y", "file:///tmp/a", "file://h/b", "file:///tmp/c", nullptr};
  EXPECT_EQ(dropped_local_paths(list), (std::vector<std::string>{"/tmp/a", "/tmp/c"}));
  EXPECT_TRUE(dropped_local_paths(nullptr).empty());
}

}  // namespace
