#include "compliance/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/page_allocator.h"
#include "base/parallel.h"
#include "knowledge/model.h"
#include "store/document.h"
#include "store/repository.h"
#include "store/status.h"
#include "version_control/branches.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kSnippetChars = 180;
constexpr std::size_t kSnippetLead = 40;
constexpr std::size_t kMaxSnippets = 3;
constexpr std::string_view kEllipsis = "\u2026";

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// For ASCII text the full mapping is the ASCII one, and ICU's round trip is the costly part of a
// search, so it is skipped there.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Lower-cases valid UTF-8 with ICU, recording how its pieces map back onto the source when asked.
std::string icu_lower(std::string_view text, icu::Edits* edits) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            edits, status);
  if (U_FAILURE(status)) fail(ErrorKind::ReadFailed, std::string("lower case: ") + u_errorName(status));
  return out;
}

// A code point of valid UTF-8 at byte `i`, advancing `i`.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of the code point with index `k` (or the end).
std::size_t byte_of_code_point(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  while (k > 0 && i < s.size()) {
    next_code_point(s, i);
    --k;
  }
  return i;
}

// The byte range of `line` without Unicode white space at either end.
std::pair<std::size_t, std::size_t> trimmed_range(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_code_point(line, next))) break;
    begin = next;
  }
  std::size_t end = line.size();
  while (end > begin) {
    std::size_t prev = end - 1;
    while (prev > begin && (static_cast<unsigned char>(line[prev]) & 0xC0) == 0x80) --prev;
    std::size_t probe = prev;
    if (!u_isUWhiteSpace(next_code_point(line, probe))) break;
    end = prev;
  }
  return {begin, end};
}

// The smallest position at which any word occurs in `lowered`, or npos.
std::size_t first_hit(std::string_view lowered, const std::vector<std::string>& words) {
  std::size_t best = std::string_view::npos;
  for (const std::string& w : words) best = std::min(best, lowered.find(w));
  return best;
}

bool contains_any(std::string_view lowered, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (lowered.find(w) != std::string_view::npos) return true;
  return false;
}

// The source byte offset that the lowered byte offset `dest` comes from: inside an unchanged span
// the same distance in, inside a change the start of the changed source (a hit that begins within
// the expansion of one character begins at that character).
std::size_t source_offset(const icu::Edits& edits, std::size_t dest) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = edits.getFineIterator();
  while (it.next(status)) {
    auto d = static_cast<std::size_t>(it.destinationIndex());
    auto len = static_cast<std::size_t>(it.newLength());
    if (dest < d + len || (len == 0 && dest == d)) {
      auto s = static_cast<std::size_t>(it.sourceIndex());
      return it.hasChange() ? s : s + (dest - d);
    }
  }
  return static_cast<std::size_t>(it.sourceIndex());
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Outside ASCII every byte counts as part of a word, so marks beside letters of any script stay.
bool is_mark_space(char c) { return is_blank(c) || c == '\0'; }
bool is_mark_punct(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x80 && std::ispunct(u) != 0;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string plain_inline(std::string_view s);

// A link or image "[text](target)" whose "[" is at `open`: its text goes to `out` and the answer is
// the index after ")"; 0 when there is none.
std::size_t link_at(std::string_view s, std::size_t open, std::string& out) {
  std::size_t close = s.find(']', open + 1);
  if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != '(') return 0;
  std::size_t end = s.find(')', close + 2);
  if (end == std::string_view::npos) return 0;
  out += plain_inline(s.substr(open + 1, close - open - 1));
  return end + 1;
}

// Emphasis, strike-through, code and link marks left out of one piece of text. A run of "*", "_"
// or "~~" is a mark only where it opens or closes a span (text on one side, a blank, punctuation
// or the end on the other), so "2*3", "a * b" and snake_case names stay as written.
std::string plain_inline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size() && is_mark_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '`') {
      ++i;
      continue;
    }
    if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
      if (std::size_t next = link_at(s, c == '!' ? i + 1 : i, out)) {
        i = next;
        continue;
      }
    }
    if (c == '*' || c == '_' || c == '~') {
      std::size_t run = i;
      while (run < s.size() && s[run] == c) ++run;
      const char before = i == 0 ? '\0' : s[i - 1];
      const char after = run == s.size() ? '\0' : s[run];
      const bool opens = !is_mark_space(after) && (is_mark_space(before) || is_mark_punct(before));
      const bool closes = !is_mark_space(before) && (is_mark_space(after) || is_mark_punct(after));
      if ((opens || closes) && (c != '~' || run - i == 2)) {
        i = run;
        continue;
      }
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A thematic break ("---", "* * *", "___") or a code fence.
bool is_rule_or_fence(std::string_view s) {
  if (s.starts_with("```") || s.starts_with("~~~")) return true;
  if (s.size() < 3 || (s[0] != '-' && s[0] != '*' && s[0] != '_')) return false;
  std::size_t marks = 0;
  for (char c : s) {
    if (c == s[0])
      ++marks;
    else if (!is_blank(c))
      return false;
  }
  return marks >= 3;
}

std::string plain_table_row(std::string_view s) {
  s.remove_prefix(1);
  if (!s.empty() && s.back() == '|' && (s.size() < 2 || s[s.size() - 2] != '\\')) s.remove_suffix(1);
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '\\') {
      ++i;
      continue;
    }
    if (i == s.size() || s[i] == '|') {
      cells.push_back(trim_blanks(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  const bool divider = std::all_of(cells.begin(), cells.end(), [](std::string_view c) {
    return c.find('-') != std::string_view::npos && c.find_first_not_of("-: ") == std::string_view::npos;
  });
  if (divider) return {};
  std::string out;
  for (std::string_view cell : cells) {
    std::string text(trim_blanks(plain_inline(cell)));
    if (text.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += text;
  }
  return out;
}

// The snippet of one matching line as a reader sees it.
std::string line_snippet(std::string_view written, const std::vector<std::string>& words) {
  const std::string plain = plain_line(written);
  std::string_view line = plain;
  std::size_t hit_byte;
  if (is_ascii(line)) {
    hit_byte = first_hit(ascii_lower(line), words);
  } else {
    icu::Edits edits;
    std::string lowered = icu_lower(line, &edits);
    std::size_t dest = first_hit(lowered, words);
    hit_byte = dest == std::string::npos ? 0 : source_offset(edits, dest);
  }
  if (hit_byte == std::string::npos) hit_byte = 0;
  auto [begin, end] = trimmed_range(line);
  std::string_view trimmed = line.substr(begin, end - begin);
  std::size_t before =
      hit_byte > begin ? code_points(line.substr(begin, std::min(hit_byte, end) - begin)) : 0;
  return snippet_around(trimmed, before);
}

std::optional<std::string> type_of(std::string_view doc_id) {
  std::size_t dash = doc_id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return std::string(doc_id.substr(0, dash));
}

// --- The work tree, read once ---
//
// The search needs of every document both what the work-tree scan reports and its body. Reading
// each file once for both halves the file-system work, which dominates a search; the files are the
// very list the work-tree scan walks. Only what a hit shows is kept of a document, and only while
// it can still become a hit, so the end of a search frees almost nothing.

// The whole text of a regular file into `buffer`, or absent. Non-blocking open: a file swapped for
// a pipe since the walk is refused on the opened descriptor instead of hanging the search. The
// buffer is reused from file to file.
std::optional<std::string_view> read_regular(const char* file, std::string& buffer) {
  int fd = ::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string_view> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto expected = static_cast<std::size_t>(st.st_size);
    if (buffer.size() < expected + 1) buffer.resize(expected + 1);
    std::size_t got = 0;
    bool ok = true;
    for (;;) {
      if (got == buffer.size()) buffer.resize(buffer.size() * 2);
      ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      // A short read that brought the whole size is the end; asking again would only answer 0.
      if (got >= expected && got < buffer.size()) break;
    }
    if (ok) out = std::string_view(buffer.data(), got);
  }
  ::close(fd);
  return out;
}

// --- Passing over files on their raw bytes ---
//
// A rare word is absent from nearly every file, and seeing that in the raw bytes costs a small part
// of checking the text, reading its head and lower-casing its body. A file is passed over only where
// its bytes prove that the full reading could neither make it a hit nor let it supersede a document:
//  - the lowered text holds an ASCII word only where the raw bytes hold it in either case, unless a
//    character of kLowersIntoAscii is there (no other one lowers into ASCII, and none to nothing);
//  - a head without a backslash (escapes), an apostrophe (doubled in single quotes) and a brace (a
//    flow mapping) gives texts that are pieces of its bytes, joined by white space or ", " (the
//    items of a list), or "true"/"false" for a truth value written in some case: a word without a
//    comma is in the title or an address only where the bytes hold it, and an address that is a
//    clause number is in the bytes as it stands;
//  - such a head sets no "supersedes" where every occurrence of the word is a line "supersedes:"
//    with nothing after it but spaces, followed by the end of the head or a line that starts with a
//    key at the margin.
// A word that holds a comma or a character outside ASCII decides nothing here; a query of only
// such words reads every file as before.

std::atomic<bool> g_prefilter{true};

bool is_key_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool head_cannot_supersede(std::string_view head) {
  constexpr std::string_view kKey = "supersedes";
  for (std::size_t at = head.find(kKey); at != std::string_view::npos; at = head.find(kKey, at + 1)) {
    if (at != 0 && head[at - 1] != '\n') return false;
    std::size_t i = at + kKey.size();
    if (i >= head.size() || head[i] != ':') return false;
    ++i;
    while (i < head.size() && head[i] == ' ') ++i;
    if (i == head.size()) continue;
    if (head[i] != '\n') return false;
    ++i;
    if (i < head.size() && !is_key_start(head[i])) return false;
  }
  return true;
}

using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// ASCII letters in lower case, sixteen bytes at once.
Bytes16 fold16(Bytes16 v) {
  const Bytes16 upper = reinterpret_cast<Bytes16>(static_cast<Bytes16>(v - 'A') < 26);
  return v + (upper & 32);
}

unsigned char fold1(unsigned char c) {
  return static_cast<unsigned char>(c + ((c - 'A' + 0u) < 26 ? 32 : 0));
}

bool folded_equal(const unsigned char* at, std::string_view lower) {
  for (std::size_t j = 0; j < lower.size(); ++j)
    if (fold1(at[j]) != static_cast<unsigned char>(lower[j])) return false;
  return true;
}

// Whether `text` holds `lower` (ASCII, lower case, not empty) with its letters in either case. The
// blocks compare the first and the last byte of the word at sixteen places at once; a place where
// both agree is compared whole.
bool holds_folded(std::string_view text, std::string_view lower) {
  const std::size_t m = lower.size();
  if (text.size() < m) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t places = text.size() - m + 1;
  const auto first = static_cast<unsigned char>(lower.front());
  const auto last = static_cast<unsigned char>(lower.back());
  std::size_t i = 0;
  for (; i + 16 <= places; i += 16) {
    const Bytes16 hit = reinterpret_cast<Bytes16>(fold16(load16(t + i)) == first) &
                        reinterpret_cast<Bytes16>(fold16(load16(t + i + m - 1)) == last);
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t j = 0; j < 16; ++j)
      if (hit[j] && folded_equal(t + i + j, lower)) return true;
  }
  for (; i < places; ++i)
    if (fold1(t[i]) == first && folded_equal(t + i, lower)) return true;
  return false;
}

// Whether `text` holds a backslash, an apostrophe or an opening brace, sixteen bytes at once (the
// library's find_first_of looks up the set byte by byte).
bool holds_escape_quote_or_brace(std::string_view text) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) {
    const Bytes16 v = load16(t + i);
    const Bytes16 hit = reinterpret_cast<Bytes16>(v == '\\') | reinterpret_cast<Bytes16>(v == '\'') |
                        reinterpret_cast<Bytes16>(v == '{');
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return true;
  }
  for (; i < text.size(); ++i)
    if (t[i] == '\\' || t[i] == '\'' || t[i] == '{') return true;
  return false;
}

bool holds(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// The same for a short sequence whose first byte is rare in text (a lead byte outside ASCII).
bool holds_rare(std::string_view text, std::string_view needle) {
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (static_cast<std::size_t>(end - at) >= needle.size()) {
    at = static_cast<const char*>(
        std::memchr(at, needle[0], static_cast<std::size_t>(end - at) - needle.size() + 1));
    if (!at) return false;
    if (std::memcmp(at, needle.data(), needle.size()) == 0) return true;
    ++at;
  }
  return false;
}

class RawFilter {
 public:
  RawFilter(const std::vector<std::string>& words, const ClauseWords& clauses) {
    if (!g_prefilter.load(std::memory_order_relaxed)) return;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (w.empty() || !is_ascii(w) || w.find(',') != std::string::npos) continue;
      words_.push_back({w, clauses.clauses_named(k)});
    }
  }

  // Whether the full reading of `text` would find neither a hit nor a superseded document.
  bool passes_over(std::string_view text) const {
    if (words_.empty()) return false;
    const bool decides = std::any_of(words_.begin(), words_.end(), [&](const Needles& n) {
      return !holds_folded(text, n.word) &&
             std::none_of(n.clauses.begin(), n.clauses.end(),
                          [&](const std::string& c) { return holds(text, c); });
    });
    if (!decides) return false;
    for (std::string_view c : kLowersIntoAscii)
      if (holds_rare(text, c)) return false;
    const std::optional<Frontmatter> fm = split_frontmatter(text);
    if (!fm) return true;  // no head, no doc_id: never a hit
    const std::string_view head = fm->head;
    if (holds_escape_quote_or_brace(head)) return false;
    return head_cannot_supersede(head);
  }

 private:
  struct Needles {
    std::string word;
    std::vector<std::string> clauses;
  };
  std::vector<Needles> words_;
};

using Scored = std::pair<std::uint64_t, SearchHit>;

constexpr std::size_t kChunkFiles = 32;

// A run of files of the listing in its order, handed to one worker at a time; `first` is the
// place of its first file in the whole listing.
struct FileBatch {
  std::size_t first = 0;
  MarkdownFiles files;
};

// Walks the work tree as the work-tree scan lists it and hands its files to search(worker, batch)
// in batches while the walk goes on, on at most `workers` threads: a large folder's listing takes
// a good part of a search, and the files found first are searched meanwhile.
template <class Search>
void search_work_tree(const OpenedRepository& opened, std::size_t workers, Search&& search) {
  parallel_for_stream<FileBatch>(
      workers,
      [&](auto& hand) {
        FileBatch batch;
        std::size_t listed = 0;
        walk_work_tree_markdown_files(opened, [&](std::string_view folder, std::string_view name) {
          batch.files.add(folder, name);
          if (++listed % kChunkFiles == 0) {
            hand(std::move(batch));
            batch = FileBatch{listed, {}};
          }
        });
        if (batch.files.size() > 0) hand(std::move(batch));
      },
      search);
}

// Reads the files of `batch` as the work-tree scan would list them (leaving out unreadable,
// non-UTF-8 or invalid heads and heads without doc_id) and matches the released ones: keep(place,
// score, hit) takes each hit with its place in the listing, and `superseded` the ids that released
// or retired documents supersede.
template <class Keep>
void search_files(const FileBatch& batch, const std::vector<std::string>& words, const ClauseWords& clauses,
                  const RawFilter& filter, std::vector<std::string>& superseded, Keep&& keep) {
  const MarkdownFiles& files = batch.files;
  std::string buffer;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::optional<std::string_view> text = read_regular(files.c_str(i), buffer);
    if (!text || filter.passes_over(*text) || !is_valid_utf8(*text)) continue;
    DocumentMeta meta;
    std::string_view body;
    try {
      meta = parse_hit_head(*text, body);
    } catch (const CoreError&) {
      continue;
    }
    if (!meta.doc_id) continue;
    const bool released = meta.status == DocStatus::Released;
    if (was_released(meta.status) && meta.supersedes) superseded.push_back(superseded_id(*meta.supersedes));
    if (!released) continue;
    SearchHit hit;
    hit.doc_type = type_of(*meta.doc_id);
    hit.doc_id = std::move(*meta.doc_id);
    hit.title = std::move(meta.title);
    hit.process = std::move(meta.process);
    if (auto m = match_candidate(words, std::move(hit), body, &clauses, meta.addresses)) {
      m->second.path = utf8_lossy(files[i]);
      keep(batch.first + i, m->first, std::move(m->second));
    }
  }
}

// The order of the released hits: by score, then doc_id, then place in the listing. The scan lists
// by doc_id and keeps discovery order among equal ids, and the ranking sorts stably by score and
// doc_id: together this one order, worked out on small keys so each hit moves once.
struct RankKey {
  std::uint64_t score;
  std::string_view doc_id;
  std::size_t place;
  std::size_t index;  // where the caller keeps the hit

  friend bool operator<(const RankKey& a, const RankKey& b) {
    if (a.score != b.score) return a.score > b.score;
    if (int order = a.doc_id.compare(b.doc_id)) return order < 0;
    return a.place < b.place;
  }
};

// Collects the lists of ids that the workers' documents supersede, sorted for lookup.
template <class PerWorker>
std::vector<std::string> all_superseded(std::vector<PerWorker>& parts) {
  std::vector<std::string> superseded;
  for (PerWorker& p : parts)
    for (std::string& id : p.superseded) superseded.push_back(std::move(id));
  std::sort(superseded.begin(), superseded.end());
  return superseded;
}

bool is_superseded(const std::vector<std::string>& superseded, std::string_view doc_id) {
  return std::binary_search(superseded.begin(), superseded.end(), doc_id, std::less<>());
}

void rank(std::vector<Scored>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Scored& a, const Scored& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.doc_id < b.second.doc_id;
  });
}

// The UTF-8 text of "<id>.md" at the root of the tip tree of the local branch; absent on any failure.
std::optional<std::string> local_draft_text(git::RepositoryRef repo, const DraftBranch& draft) {
  git::Reference ref = git::find_branch_any(repo, draft.branch.c_str(), git::BranchKind::Local);
  if (!ref) return std::nullopt;
  git::Commit commit = git::find_peeled_commit(ref.get());
  if (!commit) return std::nullopt;
  git::Tree tree = git::find_commit_tree(commit.get());
  if (!tree) return std::nullopt;
  std::string name = draft.doc_id + ".md";
  std::optional<git::Id> blob_id = git::top_blob(tree.get(), name.c_str());
  if (!blob_id) return std::nullopt;
  git::Blob blob = git::find_blob(repo, *blob_id);
  if (!blob) return std::nullopt;
  std::string text = git::blob_bytes(blob.get());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The hits among the local drafts of the repository, ranked.
std::vector<Scored> draft_hits(git::RepositoryRef repo, const fs::path& root,
                               const std::vector<std::string>& words, const ClauseWords& clauses) {
  std::vector<Scored> drafts;
  for (const DraftBranch& d : wip_branches(repo)) {
    std::optional<std::string> text = local_draft_text(repo, d);
    if (!text) continue;
    DocumentMeta meta = meta_from_content(*text);
    RawSplit split = split_raw(*text);
    SearchHit hit;
    hit.doc_id = d.doc_id;
    hit.title = meta.title;
    hit.doc_type = type_of(d.doc_id);
    hit.process = meta.process;
    hit.path = utf8_lossy((root / (d.doc_id + ".md")).string());
    hit.draft = true;
    if (auto m = match_candidate(words, std::move(hit), split.body, &clauses, meta.addresses))
      drafts.push_back(std::move(*m));
  }
  rank(drafts);
  return drafts;
}

// What one worker keeps of its released hits for the answer text: each hit's doc_id and its JSON
// text one after the other in one run of pages, and a small record per hit to rank it by.
struct WrittenHit {
  std::uint64_t score;
  std::size_t place;
  std::size_t at;  // the doc_id's first byte in `text`; the JSON text follows it
  std::uint32_t id_size;
  std::uint32_t json_size;
};

struct WrittenHits {
  PageVector<char> text;
  PageVector<WrittenHit> hits;
  std::vector<std::string> superseded;

  std::string_view doc_id(const WrittenHit& h) const { return {text.data() + h.at, h.id_size}; }
  std::string_view json(const WrittenHit& h) const { return {text.data() + h.at + h.id_size, h.json_size}; }
};

}  // namespace

std::string search_answer_text(const std::vector<SearchHit>& hits) {
  std::string text;
  std::size_t room = 16;
  for (const SearchHit& h : hits) {
    room += 160 + h.doc_id.size() + h.path.size() + (h.title ? h.title->size() : 0);
    for (const std::string& s : h.snippets) room += s.size() + 8;
  }
  text.reserve(room);
  json::TextWriter w(text);
  w.begin_array();
  for (const SearchHit& h : hits) write_json(w, h);
  w.end_array();
  return text;
}

std::string lower_text(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  if (!is_valid_utf8(text)) return icu_lower(utf8_lossy(text), nullptr);
  return icu_lower(text, nullptr);
}

std::vector<std::string> query_words(std::string_view query) {
  std::string valid = is_valid_utf8(query) ? std::string(query) : utf8_lossy(query);
  std::string_view q = valid;
  std::vector<std::string> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < q.size()) {
    std::size_t at = i;
    bool space = u_isUWhiteSpace(next_code_point(q, i));
    if (space && in_word) words.push_back(lower_text(q.substr(start, at - start)));
    if (!space && !in_word) start = at;
    in_word = !space;
  }
  if (in_word) words.push_back(lower_text(q.substr(start)));
  return words;
}

std::string plain_line(std::string_view line) {
  std::string_view s = trim_blanks(line);
  while (!s.empty() && s.front() == '>') s = trim_blanks(s.substr(1));
  if (is_rule_or_fence(s)) return {};
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 6 && (hashes == s.size() || is_blank(s[hashes]))) {
    s = trim_blanks(s.substr(hashes));
    std::size_t end = s.size();
    while (end > 0 && s[end - 1] == '#') --end;
    if (end == 0 || is_blank(s[end - 1])) s = trim_blanks(s.substr(0, end));
  } else if (s.size() >= 2 && (s[0] == '-' || s[0] == '*' || s[0] == '+') && is_blank(s[1])) {
    s = trim_blanks(s.substr(2));
  } else {
    std::size_t digits = 0;
    while (digits < s.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    if (digits > 0 && digits + 1 < s.size() && (s[digits] == '.' || s[digits] == ')') &&
        is_blank(s[digits + 1]))
      s = trim_blanks(s.substr(digits + 2));
  }
  if (s.size() >= 3 && s[0] == '[' && s[2] == ']' && (s[1] == ' ' || s[1] == 'x' || s[1] == 'X') &&
      (s.size() == 3 || is_blank(s[3])))
    s = trim_blanks(s.substr(3));
  if (!s.empty() && s.front() == '|') return plain_table_row(s);
  return std::string(trim_blanks(plain_inline(s)));
}

ClauseWords::ClauseWords(const std::vector<std::string>& words, std::string_view locale)
    : words_(words), clauses_(words.size()) {
  for (const knowledge::ClauseEntry& e : knowledge::clause_model().clauses) {
    const std::string title = lower_text(knowledge::localized(e.titles, e.title, locale));
    for (std::size_t w = 0; w < words.size(); ++w)
      if (e.clause.find(words[w]) != std::string::npos || title.find(words[w]) != std::string::npos)
        clauses_[w].push_back(e.clause);
  }
  for (auto& list : clauses_) std::sort(list.begin(), list.end());
}

bool ClauseWords::names(std::size_t word, const std::vector<std::string>& addresses) const {
  if (word >= words_.size()) return false;
  for (const std::string& a : addresses)
    if (std::binary_search(clauses_[word].begin(), clauses_[word].end(), a) ||
        lower_text(a).find(words_[word]) != std::string::npos)
      return true;
  return false;
}

std::string snippet_around(std::string_view trimmed_line, std::size_t hit) {
  std::size_t n = code_points(trimmed_line);
  if (n <= kSnippetChars) return std::string(trimmed_line);
  std::size_t s = hit > kSnippetLead ? hit - kSnippetLead : 0;
  s = std::min(s, n - kSnippetChars);
  std::size_t from = byte_of_code_point(trimmed_line, s);
  std::string_view rest = trimmed_line.substr(from);
  std::size_t to = byte_of_code_point(rest, kSnippetChars);
  std::string out;
  if (s > 0) out += kEllipsis;
  out += rest.substr(0, to);
  if (s + kSnippetChars < n) out += kEllipsis;
  return out;
}

std::optional<std::pair<std::uint64_t, SearchHit>> match_candidate(
    const std::vector<std::string>& words, SearchHit prepared, std::string_view body,
    const ClauseWords* clauses, const std::vector<std::string>& addresses) {
  const std::string title = lower_text(prepared.title.value_or(std::string()));
  const std::string lowered = lower_text(body);
  const bool may_name = clauses != nullptr && !addresses.empty();
  bool by_clause = false;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    const bool in_text = title.find(w) != std::string::npos || lowered.find(w) != std::string::npos;
    const bool names = may_name && (!in_text || !by_clause) && clauses->names(k, addresses);
    if (!in_text && !names) return std::nullopt;
    by_clause = by_clause || names;
  }
  prepared.title_match = contains_any(title, words);

  // Lower-casing maps "\n" to itself and never produces it, and no character's case depends on
  // context across a line break, so the lines of the lowered body are the lowered lines. They are
  // walked in step with the lines as written.
  std::uint64_t matching = 0;
  std::string_view low = lowered;
  std::size_t low_at = 0, body_at = 0;
  while (low_at <= low.size() && body_at <= body.size()) {
    std::size_t low_end = low.find('\n', low_at);
    std::size_t body_end = body.find('\n', body_at);
    if (low_end == std::string_view::npos) low_end = low.size();
    if (body_end == std::string_view::npos) body_end = body.size();
    std::string_view low_line = low.substr(low_at, low_end - low_at);
    if (!low_line.empty() && low_line.back() == '\r') low_line.remove_suffix(1);
    if (contains_any(low_line, words)) {
      ++matching;
      if (prepared.snippets.size() < kMaxSnippets) {
        std::string_view line = body.substr(body_at, body_end - body_at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that is all marks (a table divider, a rule) counts but shows nothing.
        if (std::string snippet = line_snippet(line, words); !snippet.empty())
          prepared.snippets.push_back(std::move(snippet));
      }
    }
    if (low_end == low.size() || body_end == body.size()) break;
    low_at = low_end + 1;
    body_at = body_end + 1;
  }
  std::uint64_t score = (prepared.title_match ? 1000 : 0) + (by_clause ? kClauseScore : 0) + matching;
  return std::make_pair(score, std::move(prepared));
}

std::vector<SearchHit> search_documents(const RepositoryOnFirstUse& repo, std::string_view query,
                                        std::string_view locale) {
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) return {};
  const ClauseWords clauses(words, locale);
  const RawFilter filter(words, clauses);

  const OpenedRepository& opened = repo.get(ErrorKind::NotInGitRepo);
  const fs::path& root = opened.root();
  struct WorkerResult {
    std::vector<std::pair<std::size_t, Scored>> hits;
    std::vector<std::string> superseded;
  };
  std::vector<WorkerResult> parts(parallel_workers(SIZE_MAX, 1));
  search_work_tree(opened, parts.size(), [&](std::size_t worker, const FileBatch& batch) {
    WorkerResult& out = parts[worker];
    search_files(batch, words, clauses, filter, out.superseded,
                 [&](std::size_t place, std::uint64_t score, SearchHit&& hit) {
                   out.hits.emplace_back(place, Scored(score, std::move(hit)));
                 });
  });

  const std::vector<std::string> superseded = all_superseded(parts);
  std::vector<RankKey> keys;
  std::vector<SearchHit*> kept;
  for (WorkerResult& p : parts)
    for (auto& [place, scored] : p.hits)
      if (!is_superseded(superseded, scored.second.doc_id)) {
        keys.push_back({scored.first, scored.second.doc_id, place, kept.size()});
        kept.push_back(&scored.second);
      }
  std::sort(keys.begin(), keys.end());

  std::vector<Scored> drafts = draft_hits(opened.handle(), root, words, clauses);
  std::vector<SearchHit> out;
  out.reserve(keys.size() + drafts.size());
  for (const RankKey& k : keys) out.push_back(std::move(*kept[k.index]));
  for (auto& h : drafts) out.push_back(std::move(h.second));
  return out;
}

std::string search_answer(const RepositoryOnFirstUse& repo, std::string_view query, std::string_view locale) {
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) return search_answer_text({});
  const ClauseWords clauses(words, locale);
  const RawFilter filter(words, clauses);

  const OpenedRepository& opened = repo.get(ErrorKind::NotInGitRepo);
  const fs::path& root = opened.root();
  std::vector<WrittenHits> parts(parallel_workers(SIZE_MAX, 1));
  search_work_tree(opened, parts.size(), [&](std::size_t worker, const FileBatch& batch) {
    WrittenHits& out = parts[worker];
    if (out.text.capacity() == 0) {
      out.text.reserve(std::size_t{1} << 16);
      out.hits.reserve(std::size_t{1} << 10);
    }
    std::string json;
    search_files(batch, words, clauses, filter, out.superseded,
                 [&](std::size_t place, std::uint64_t score, SearchHit&& hit) {
                   json.clear();
                   json::TextWriter w(json);
                   write_json(w, hit);
                   const std::size_t at = out.text.size();
                   out.text.insert(out.text.end(), hit.doc_id.begin(), hit.doc_id.end());
                   out.text.insert(out.text.end(), json.begin(), json.end());
                   out.hits.push_back({score, place, at, static_cast<std::uint32_t>(hit.doc_id.size()),
                                       static_cast<std::uint32_t>(json.size())});
                 });
  });

  const std::vector<std::string> superseded = all_superseded(parts);
  std::vector<RankKey> keys;
  std::vector<std::string_view> kept;
  for (const WrittenHits& p : parts)
    for (const WrittenHit& h : p.hits)
      if (!is_superseded(superseded, p.doc_id(h))) {
        keys.push_back({h.score, p.doc_id(h), h.place, kept.size()});
        kept.push_back(p.json(h));
      }
  std::sort(keys.begin(), keys.end());

  std::string drafts;
  {
    json::TextWriter w(drafts);
    w.begin_array();
    for (const Scored& h : draft_hits(opened.handle(), root, words, clauses)) write_json(w, h.second);
    w.end_array();
  }
  // The drafts' array without its brackets follows the released hits.
  const std::string_view draft_items = std::string_view(drafts).substr(1, drafts.size() - 2);
  std::size_t size = 2 + keys.size() + draft_items.size();
  for (std::string_view j : kept) size += j.size();
  std::string text;
  // The room covers the reply's wrapper too, so wrapping it moves the text within this buffer.
  text.reserve(size + 16);
  text += '[';
  for (const RankKey& k : keys) {
    if (text.size() > 1) text += ',';
    text += kept[k.index];
  }
  if (!draft_items.empty()) {
    if (text.size() > 1) text += ',';
    text += draft_items;
  }
  text += ']';
  return text;
}

#ifdef PEXA_TEST_BUILD
void set_search_prefilter_for_tests(bool on) { g_prefilter.store(on); }
#endif

}  // namespace pexa
