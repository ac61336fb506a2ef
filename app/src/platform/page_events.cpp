/*
 * Passes window events to the page through one mutex-guarded hub that holds the listeners, the
 * undelivered events and at most one parked fetch. An emit queues its event only if a listener has
 * that name, then hands the whole queue to a parked fetch. A fetch that finds nothing queued parks
 * until an emit, a newer fetch, a reset or the last unlisten answers it.
 */
#include "platform/page_events.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace pexa::app {
namespace {

using Json = nlohmann::ordered_json;
using pexa::cmd::Reply;
using pexa::cmd::Respond;

// Between locked sections `queued` and `waiting` are never both filled: a fetch parks only on an
// empty queue, and an emit that finds one parked empties the queue into it.
struct Hub {
  std::mutex lock;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::string> listeners;
  Json queued = Json::array();
  std::optional<Respond> waiting;
};

Hub& hub() {
  static Hub h;
  return h;
}

bool listens_locked(Hub& h, std::string_view event) {
  for (const auto& [id, name] : h.listeners)
    if (name == event) return true;
  return false;
}

// Answers outside the lock: a reply may run the page's next call on this thread.
void answer(std::optional<Respond> r, Json events) {
  if (r) (*r)(Reply::ok(std::move(events)));
}

}  // namespace

std::uint64_t listen_page_event(std::string_view event) {
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  const std::uint64_t id = h.next_id++;
  h.listeners.emplace(id, std::string(event));
  return id;
}

void unlisten_page_event(std::uint64_t id) {
  Hub& h = hub();
  std::optional<Respond> done;
  {
    std::lock_guard guard(h.lock);
    // Events already queued under this name stay for the next fetch while any other listener
    // remains.
    h.listeners.erase(id);
    if (h.listeners.empty()) {
      h.queued = Json::array();
      done = std::exchange(h.waiting, std::nullopt);
    }
  }
  answer(std::move(done), Json::array());
}

bool page_listens(std::string_view event) {
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  return listens_locked(h, event);
}

bool emit_page_event(std::string_view event, Json payload) {
  Hub& h = hub();
  std::optional<Respond> done;
  Json events;
  {
    std::lock_guard guard(h.lock);
    if (!listens_locked(h, event)) return false;
    Json entry = Json::object();
    entry["event"] = std::string(event);
    entry["payload"] = std::move(payload);
    h.queued.push_back(std::move(entry));
    if (h.waiting) {
      done = std::exchange(h.waiting, std::nullopt);
      events = std::exchange(h.queued, Json::array());
    }
  }
  answer(std::move(done), std::move(events));
  return true;
}

void fetch_page_events(Respond respond) {
  Hub& h = hub();
  std::optional<Respond> replaced;
  std::optional<Respond> now;
  Json events = Json::array();
  {
    std::lock_guard guard(h.lock);
    // With no listeners nothing can be queued, so parking would leave the call unanswered; it gets
    // [] at once.
    if (!h.queued.empty() || h.listeners.empty()) {
      events = std::exchange(h.queued, Json::array());
      now = std::move(respond);
    } else {
      replaced = std::exchange(h.waiting, std::move(respond));
    }
  }
  answer(std::move(replaced), Json::array());
  answer(std::move(now), std::move(events));
}

bool page_event_queued(std::string_view event) {
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  // An event handed straight to a parked fetch has already left the queue and is not found here.
  for (const auto& entry : h.queued)
    if (entry.value("event", std::string()) == event) return true;
  return false;
}

void reset_page_events() {
  Hub& h = hub();
  std::optional<Respond> done;
  {
    std::lock_guard guard(h.lock);
    h.listeners.clear();
    h.queued = Json::array();
    done = std::exchange(h.waiting, std::nullopt);
  }
  answer(std::move(done), Json::array());
}

}  // namespace pexa::app
