// The test bridge of this build (pexa-test-bridge) as the benchmarks meet it: started on a free
// port with its own settings folder, and called one HTTP request at a time as the tests call it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace pexa::bench {

class Bridge {
 public:
  // Starts the bridge beside this benchmark's build folder with `config` as its settings home.
  explicit Bridge(const std::filesystem::path& config);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One call as its own request; answers the reply's body and throws unless it is a success.
  std::string call(const std::string& name, const std::string& body) const;

  // The bridge's resident memory in KiB, from /proc.
  long resident_kib() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// The pexa-test-bridge program of the build that holds the running benchmark.
std::filesystem::path bridge_program();

}  // namespace pexa::bench
