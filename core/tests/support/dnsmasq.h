// Debian's dnsmasq as the tests' name server: authoritative for "test" on 127.0.0.1 at a free
// port, with the scenario's TXT and host records, logging every query. One per scenario.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace pexa::test {

class Dnsmasq {
 public:
  // `records` are dnsmasq options, e.g. "--txt-record=acme.test,value". Throws std::runtime_error
  // when the server does not answer within a few seconds.
  explicit Dnsmasq(const std::vector<std::string>& records);
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>", for PEXA_TEST_DNS_SERVERS.
  std::string servers() const;
  // How many queries it logged so far.
  int queries() const;
  // What `dig` reads for the name's TXT records (one record per line, as dig prints them).
  std::string dig_txt(const std::string& name) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace pexa::test
