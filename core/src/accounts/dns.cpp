/*
 * Resolves the TXT records of a name with c-ares and blocks until the outcome is known. The name
 * is first converted to ASCII, then one query runs on a channel made for that call. The answer
 * callback leaves its outcome in a local struct, which a select loop watches and whose texts are
 * returned.
 */
#include "accounts/dns.h"

#include <ares.h>
#include <sys/select.h>
#include <unicode/uidna.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/files.h"
#include "base/resources.h"

namespace pexa::accounts {
namespace {

// The name in its ASCII (IDNA) form, or nullopt when it does not convert cleanly.
std::optional<std::string> ascii_name(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A result too long for these 256 bytes sets a failure status, so it is refused below rather
  // than cut; 253 is the longest textual DNS name without a trailing dot.
  std::string out(256, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t len = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0 || len <= 0 || len > 253) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

struct Query {
  bool done = false;
  std::optional<std::vector<std::string>> texts;
};

void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
  auto* q = static_cast<Query*>(arg);
  // Set before any return, since a failed or unparsable answer must end the wait as well; texts
  // then stays nullopt.
  q->done = true;
  if (status != ARES_SUCCESS) return;
  ares_txt_ext* txt = nullptr;
  if (ares_parse_txt_reply_ext(abuf, alen, &txt) != ARES_SUCCESS) return;
  std::vector<std::string> texts;
  std::string current;
  bool open = false;
  for (ares_txt_ext* t = txt; t; t = t->next) {
    // Only a record's first string has record_start set: "ab" (start), "cd", "ef" (start) gives
    // "abcd" and "ef". UTF-8 is repaired on the joined text, so a character split between two
    // strings survives.
    if (t->record_start && open) {
      texts.push_back(utf8_lossy(current));
      current.clear();
    }
    open = true;
    current.append(reinterpret_cast<const char*>(t->txt), t->length);
  }
  // The last record has no successor to close it; open, unlike a test for empty text, also keeps a
  // record whose text is empty.
  if (open) texts.push_back(utf8_lossy(current));
  ares_free_data(txt);
  if (!texts.empty()) q->texts = std::move(texts);
}

}  // namespace

std::optional<std::vector<std::string>> lookup_txt(std::string_view name) {
  static std::once_flag init;
  static int init_status = ARES_SUCCESS;
  // Runs once per process, so a failed initialisation makes every later lookup return nullopt.
  std::call_once(init, [] { init_status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (init_status != ARES_SUCCESS) return std::nullopt;
  const std::optional<std::string> ascii = ascii_name(name);
  if (!ascii) return std::nullopt;

  // Made before the channel so that it outlives it: destroying the channel answers a query still
  // pending (as cancelled) into it.
  Query q;
  ares_channel made = nullptr;
  ares_options options{};
  int mask = 0;
#ifdef PEXA_TEST_BUILD
  // The tests' local name server and search list, in place of the system's.
  std::string search = std::getenv("PEXA_TEST_DNS_SEARCH") ? std::getenv("PEXA_TEST_DNS_SEARCH") : "";
  char* domains[1] = {search.data()};
  if (!search.empty()) {
    options.domains = domains;
    options.ndomains = 1;
    mask |= ARES_OPT_DOMAINS;
  }
#endif
  if (ares_init_options(&made, &options, mask) != ARES_SUCCESS) return std::nullopt;
  const AresChannel channel(made);
#ifdef PEXA_TEST_BUILD
  if (const char* servers = std::getenv("PEXA_TEST_DNS_SERVERS"); servers && *servers) {
    if (ares_set_servers_ports_csv(channel.get(), servers) != ARES_SUCCESS) return std::nullopt;
  }
#endif
  // ares_query asks for the name itself: no search domain is ever tried.
  ares_query(channel.get(), ascii->c_str(), 1 /* C_IN */, 16 /* T_TXT */, on_answer, &q);
  // The callback may already have run inside ares_query, in which case nothing is waited for.
  while (!q.done) {
    fd_set read_fds, write_fds;
    FD_ZERO(&read_fds);
    FD_ZERO(&write_fds);
    const int nfds = ares_fds(channel.get(), &read_fds, &write_fds);
    if (nfds == 0) break;
    timeval tv;
    // The wait ends at the next query timeout at the latest; ares_process must run then too, as it
    // does the retries and finally reports the failure.
    timeval* wait = ares_timeout(channel.get(), nullptr, &tv);
    ::select(nfds, &read_fds, &write_fds, nullptr, wait);
    ares_process(channel.get(), &read_fds, &write_fds);
  }
  return q.texts;
}

}  // namespace pexa::accounts
