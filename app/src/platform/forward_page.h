// Opening a sign-in address whose query carries what must stay the person's own (an OAuth state
// and challenge). Handed to the browser directly, the address stands on the browser's command
// line, where every local user can read it and deliver a code of their own to the waiting
// receiver; handed over through a page only the person can read, only the page's path does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pexa::app {

// The forwarding page of one sign-in, removed when its holder goes (by then the browser has long
// read it: the sign-in waits for the browser to come back).
class ForwardPage {
 public:
  ForwardPage() = default;
  explicit ForwardPage(std::filesystem::path path) : path_(std::move(path)) {}
  ForwardPage(ForwardPage&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ForwardPage& operator=(ForwardPage&&) = delete;
  ForwardPage(const ForwardPage&) = delete;
  ~ForwardPage();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes a page forwarding to `url` into the person's cache folder (".../com.brenvik.pexa/sign-in",
// 0700; the page 0600, never through a link) and hands it to the system's browser. `failure` is
// set to the reason when the page cannot be written or opened.
ForwardPage open_privately(const std::string& url, std::optional<std::string>& failure);

// The address a forwarding page leads to, read back from the page; nullopt for any other file.
std::optional<std::string> forwarded_address(const std::filesystem::path& page);

}  // namespace pexa::app
