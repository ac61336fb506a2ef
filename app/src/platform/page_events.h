// Events the window layer delivers to the page: files dragged onto the window, the close request. The page
// registers listeners by event name and collects what arrived with one pending call that the
// hub answers as soon as there is something to deliver, so the window and the test bridge share
// one way to the page, and dropped paths travel only as JSON data.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/page_calls.h"

namespace pexa::app {

inline constexpr std::string_view kDragEnter = "drag-enter";
inline constexpr std::string_view kDragOver = "drag-over";
inline constexpr std::string_view kDragDrop = "drag-drop";
inline constexpr std::string_view kDragLeave = "drag-leave";
// The window was asked to close: the page runs its unsaved-changes guard and answers with
// "window.close" (framework.h) when the close may go ahead.
inline constexpr std::string_view kCloseRequested = "close-requested";

// Registers a listener for `event` and answers its id (never 0).
std::uint64_t listen_page_event(std::string_view event);
// Removes a listener; an unknown id is ignored. When the last listener goes, a waiting fetch is
// answered with an empty list so the page's loop ends.
void unlisten_page_event(std::uint64_t id);
bool page_listens(std::string_view event);

// Queues an event for the page when a listener for it exists; answers whether it was queued.
bool emit_page_event(std::string_view event, nlohmann::ordered_json payload);

// The page's collecting call: answered at once with the queued events ([{event, payload}, …]),
// or as soon as one is queued. A newer fetch takes over from a waiting one, which gets [].
void fetch_page_events(pexa::cmd::Respond respond);

// Whether an event of that name waits undelivered: the page has not collected it yet.
bool page_event_queued(std::string_view event);

// A new page starts with no listeners and nothing queued.
void reset_page_events();

}  // namespace pexa::app
