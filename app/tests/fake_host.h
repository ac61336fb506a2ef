// Helpers shared by the command-layer tests: a host with a temporary configuration folder and
// scripted dialog answers, and a synchronous way to call the dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/dispatcher.h"
#include "platform/forward_page.h"
#include "platform/host.h"

namespace pexa::testing {

class FakeHost : public app::Host {
 public:
  std::filesystem::path config;
  std::optional<std::vector<std::filesystem::path>> files;  // answer of choose_files
  int single_file_dialogs = 0;                              // calls of choose_file

  std::filesystem::path config_dir() override { return config; }
  std::filesystem::path data;  // beside `config` when not set
  std::filesystem::path data_dir() override { return data.empty() ? config.parent_path() / "data" : data; }
  std::optional<std::filesystem::path> choose_folder() override { return std::nullopt; }
  std::optional<std::vector<std::filesystem::path>> choose_files() override { return files; }
  // The single-file dialog answers the first scripted file; an empty list stands for an
  // accepted choice that is no local file.
  std::optional<std::filesystem::path> choose_file() override {
    ++single_file_dialogs;
    if (!files) return std::nullopt;
    return files->empty() ? std::filesystem::path() : files->front();
  }
  std::optional<std::filesystem::path> save_file(const std::string&, const app::FileFilter&) override {
    return std::nullopt;
  }
  // Every target handed to the system's handler, and what the handler does with it. A sign-in's
  // forwarding page stands in `opened` as the address it leads to, as the browser would go there,
  // and as itself in `pages`.
  std::vector<std::string> opened;
  std::vector<std::string> pages;
  std::function<std::optional<std::string>(const std::string&)> opener;
  std::optional<std::string> open(const std::string& target) override {
    std::string went = target;
    if (std::optional<std::string> address = app::forwarded_address(target)) {
      pages.push_back(target);
      went = *address;
    }
    opened.push_back(went);
    return opener ? opener(went) : std::nullopt;
  }
  std::optional<std::string> reveal(const std::filesystem::path&) override { return std::nullopt; }
  void allow_folder(const std::filesystem::path&) override {}
};

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("pexa-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Calls the dispatcher and waits for its one reply. A name the dispatcher does not handle
// answers the not-found text, as the window would.
inline cmd::Reply call(std::string_view name, cmd::Json payload = cmd::Json::object(), bool bytes = false) {
  auto promise = std::make_shared<std::promise<cmd::Reply>>();
  auto future = promise->get_future();
  bool handled = cmd::invoke_handler(name, cmd::Payload{std::move(payload), bytes},
                                     [promise](cmd::Reply r) { promise->set_value(std::move(r)); });
  if (!handled) return cmd::Reply::reject(cmd::not_found_text(name));
  // A guard against a hang, not a speed check.
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return cmd::Reply::reject("no answer");
  }
  cmd::Reply reply = future.get();
  // Answers written as text arrive here as the page would read them.
  if (reply.json_text) reply.json = cmd::Json::parse(*reply.json_text);
  return reply;
}

// Swaps a command's handler for the length of a test.
class ScopedHandler {
 public:
  ScopedHandler(std::string_view name, cmd::Handler h)
      : name_(name), previous_(cmd::replace_handler_for_testing(name, std::move(h))) {}
  ~ScopedHandler() { cmd::replace_handler_for_testing(name_, std::move(previous_)); }

 private:
  std::string name_;
  cmd::Handler previous_;
};

class ScopedRecordReader {
 public:
  ScopedRecordReader(std::string_view type, cmd::RecordReader r)
      : type_(type), previous_(cmd::replace_record_reader_for_testing(type, std::move(r))) {}
  ~ScopedRecordReader() { cmd::replace_record_reader_for_testing(type_, std::move(previous_)); }

 private:
  std::string type_;
  cmd::RecordReader previous_;
};

}  // namespace pexa::testing
