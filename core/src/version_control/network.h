// Bounds on libgit2's network operations, which have no timeouts of their own: a socket stream
// registered with libgit2 that gives up on a connection (its name lookup included) not made within
// a connect limit, a transfer silent for a stall limit or one slower than a low-speed limit over
// its window, and the cancellation of the operations running on one repository (or all of them).
// TLS runs over this stream on OpenSSL, registered with libgit2 as its TLS stream: the server's
// certificate must chain to a trusted authority and name the URL's host (a host name among its DNS
// names, an IP address among its IP addresses).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "version_control/opened_repository.h"

namespace pexa {

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kStallTimeout{30'000};
// A transfer moving fewer bytes per second than this over the time after it ends too.
inline constexpr long long kLowSpeedLimit = 1'000;
inline constexpr std::chrono::milliseconds kLowSpeedTime{30'000};

// One network operation of this thread (a clone, fetch, push or listing), from construction to
// destruction. Its connections end when the limits pass or when it is cancelled; libgit2 then
// fails the call, which the remote module answers as "remote_unreachable". `repo` is the folder
// the operation works on (a clone's destination), for cancel_network_operations.
class NetworkOperation {
 public:
  explicit NetworkOperation(const std::filesystem::path& repo);
  // The same for a repository already open, without opening it again.
  explicit NetworkOperation(const OpenedRepository& repo);
  ~NetworkOperation();
  NetworkOperation(const NetworkOperation&) = delete;
  NetworkOperation& operator=(const NetworkOperation&) = delete;

  bool cancelled() const noexcept { return cancelled_.load(); }
  void cancel() noexcept { cancelled_ = true; }
  const std::string& key() const noexcept { return key_; }

 private:
  void start();

  std::string key_;
  std::atomic<bool> cancelled_{false};
  NetworkOperation* outer_;
};

// True when a connection of this thread's latest network operation was ended by a limit or a
// cancellation: the remote never answered, whatever the operation was.
bool network_gave_up() noexcept;

// Ends the network operations running on the repository holding `repo` (any path into it).
void cancel_network_operations(const std::filesystem::path& repo);
// Ends every network operation of the process (the window closes).
void cancel_all_network_operations();

#ifdef PEXA_TEST_BUILD
// Test builds only: other limits, so tests of a silent remote need not wait half a minute.
void set_network_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds stall);
// Test builds only: another low-speed limit, so a test of a dripping remote ends in seconds.
void set_low_speed_limit_for_tests(long long bytes_per_second, std::chrono::milliseconds time);
// Test builds only: every name lookup first waits this long, as behind a name server that is gone.
void set_name_lookup_delay_for_tests(std::chrono::milliseconds delay);
// Test builds only: called on the operation's thread whenever a network operation starts waiting
// on the remote (for a name lookup or for the connection to be ready), once a cancellation reaches
// it, so a test can act while the operation waits.
void set_network_wait_hook_for_tests(std::function<void()> hook);
#endif

}  // namespace pexa
