// A host for benchmarks that call commands through the dispatcher: the folders it is given, no
// dialogs, nothing opened. Header only, as only the programs that link the app include it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pexa::bench {

class BenchHost : public app::Host {
 public:
  std::filesystem::path config, data;
  // What opening or revealing a file answers: nothing (done) unless set.
  std::optional<std::string> refusal;
  std::filesystem::path config_dir() override { return config; }
  std::filesystem::path data_dir() override { return data.empty() ? app::Host::data_dir() : data; }
  std::optional<std::filesystem::path> choose_folder() override { return std::nullopt; }
  std::optional<std::vector<std::filesystem::path>> choose_files() override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const std::string&, const app::FileFilter&) override {
    return std::nullopt;
  }
  std::optional<std::string> open(const std::string&) override { return refusal; }
  std::optional<std::string> reveal(const std::filesystem::path&) override { return refusal; }
  void allow_folder(const std::filesystem::path&) override {}
};

}  // namespace pexa::bench
