/*
 * Answers requests for the built-in interface and for local files with a status, headers and a
 * body. serve_interface_file() maps a URL to a key of the sorted, Brotli-compressed table and adds
 * a content security policy to HTML pages. serve_local_file() decodes an absolute path from the
 * URL, checks it against the allow-list before and after opening it, and serves the whole file or
 * one byte range. Both share the URL decoding and the choice of content type, which trusts leading
 * bytes more than file extensions. The allow-list is shared between threads and guards itself with
 * a mutex.
 */
#include "platform/interface_files.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/resources.h"
#include "platform/context.h"
#include "platform/entry_page.h"
#include "platform/glib_holders.h"

namespace pexa::app {
namespace {

using namespace std::literals;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Unpacks in one go with a growing buffer, as the unpacked size is not known beforehand. Damaged
// or cut-off data gives nullopt.
std::optional<std::string> brotli_decode(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.resize(std::max<std::size_t>(stored.size(), 256));
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t avail_in = stored.size();
  size_t written = 0;
  BrotliDecoderResult r;
  for (;;) {
    // Worked out again on each turn, because resize() may move the buffer. `written` is what
    // carries over.
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    size_t avail_out = out.size() - written;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps the number of rounds small: 256 bytes become 512, then 1024, and the
      // decoder goes on where it stopped.
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(written);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A MIME type recognised from the leading bytes; empty when none is (plain text is not a verdict).
std::string sniff(std::string_view c) {
  // Tests for a signature at an offset and is false when the content is too short to hold it.
  auto has = [&](std::string_view sig, std::size_t at = 0) {
    return c.size() >= at + sig.size() && c.substr(at, sig.size()) == sig;
  };
  if (has("\x89PNG\r\n\x1a\n")) return "image/png";
  if (has("\xff\xd8\xff")) return "image/jpeg";
  if (has("GIF87a") || has("GIF89a")) return "image/gif";
  // RIFF is a container shared with WAVE below, so the kind at offset 8 has to match too.
  if (has("RIFF") && has("WEBP", 8)) return "image/webp";
  if (has("BM")) return "image/bmp";
  // Needs the sv literal: as a plain C string this signature would end at its first zero byte and
  // match everything.
  if (has("\x00\x00\x01\x00"sv)) return "image/x-icon";
  // Must stand before the general "ftyp" test, which would call an AVIF image a video.
  if (has("ftypavif", 4)) return "image/avif";
  if (has("ftyp", 4)) return "video/mp4";
  if (has("\x1a\x45\xdf\xa3")) return "video/webm";
  if (has("OggS")) return "audio/ogg";
  if (has("ID3") || has("\xff\xfb")) return "audio/mpeg";
  if (has("fLaC")) return "audio/x-flac";
  if (has("RIFF") && has("WAVE", 8)) return "audio/x-wav";
  if (has("%PDF-")) return "application/pdf";
  if (has("PK\x03\x04")) return "application/zip";
  if (has("\x1f\x8b")) return "application/gzip";
  if (has("wOFF")) return "font/woff";
  if (has("wOF2")) return "font/woff2";
  // HTML: optional white space, then one of the usual opening tags.
  std::size_t i = 0;
  while (i < c.size() && i < 512 && std::isspace(static_cast<unsigned char>(c[i]))) ++i;
  // Sixteen characters are enough for the longest tag in the list, "<!doctype html" with 14.
  const std::string head = lower(c.substr(i, 16));
  for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<title", "<!--"})
    if (starts_with(head, tag)) return "text/html";
  return "";
}

// Only the part behind the last dot counts, whatever its case. Names without a dot and unknown
// extensions such as "gz" fall back to HTML.
std::string by_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string ext = lower(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"css", "text/css"},          {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"txt", "text/plain"},        {"csv", "text/csv"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
      {"avif", "image/avif"},       {"bmp", "image/bmp"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"pdf", "application/pdf"},   {"wasm", "application/wasm"}, {"xml", "application/xml"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},       {"mp3", "audio/mpeg"},
      {"zip", "application/zip"},   {"md", "text/markdown"},
  };
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "text/html";
}

std::string cut_query(std::string_view url) {
  auto cut = url.find_first_of("?#");
  // Without a query or fragment `cut` is npos, and substr() then returns the whole URL.
  return std::string(url.substr(0, cut));
}

SchemeResponse text_response(int status, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

// Compares whole path components, so "/data/ab" is not within "/data/a" although the text starts
// alike. A path is within itself. Nothing is resolved here; both sides must already be.
bool is_within(const std::filesystem::path& p, const std::filesystem::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    // A base written as "/data/" ends in an empty component that "/data/x" does not have, so it is
    // skipped.
    if (bi->empty() && std::next(bi) == base.end()) break;  // trailing separator of the base
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

struct ByteRange {
  std::uint64_t first, last;  // inclusive
};
enum class RangeParse { None, Ok, Unsatisfiable };

// "bytes=a-b", "bytes=a-", "bytes=-n"; of several ranges only the first is served.
RangeParse parse_range(std::string_view h, std::uint64_t size, ByteRange& out) {
  auto eq = h.find('=');
  if (eq == std::string_view::npos || lower(h.substr(0, eq)) != "bytes") return RangeParse::None;
  std::string_view spec = h.substr(eq + 1);
  spec = spec.substr(0, spec.find(','));
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeParse::None;
  auto num = [](std::string_view s, std::uint64_t& v) {
    // Nineteen digits always fit into 64 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::uint64_t a = 0, b = 0;
  const bool has_a = num(spec.substr(0, dash), a), has_b = num(spec.substr(dash + 1), b);
  // `num` fails both for a missing number and for a bad one. Missing is allowed, but text that is
  // no number makes the header malformed.
  if (!has_a && !spec.substr(0, dash).empty()) return RangeParse::None;
  if (!has_b && !spec.substr(dash + 1).empty()) return RangeParse::None;
  if (has_a) {
    // Also covers the empty file, so size - 1 below cannot wrap round.
    if (a >= size) return RangeParse::Unsatisfiable;
    // An end beyond the file is cut back: "bytes=900-5000" of 1000 bytes gives 900 to 999.
    out = {a, has_b ? std::min(b, size - 1) : size - 1};
    if (has_b && b < a) return RangeParse::None;
    return RangeParse::Ok;
  }
  // Reached without a start: "bytes=-" and "bytes=-0" ask for no bytes at all.
  if (!has_b || b == 0) return RangeParse::Unsatisfiable;
  // A suffix longer than the file means the whole file. With size 0 the subtraction wraps, but the
  // next line then returns Unsatisfiable and `out` is not used.
  out = {b >= size ? 0 : size - b, size - 1};
  return size == 0 ? RangeParse::Unsatisfiable : RangeParse::Ok;
}

// Asks the kernel which path an open descriptor belongs to, with links already resolved.
std::optional<std::filesystem::path> fd_path(int fd) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace

InterfaceFileTable::InterfaceFileTable(std::vector<StoredFile> files, std::vector<std::string> script_hashes)
    : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
  // find_file() does a binary search by path, so the order set here must hold for the life of the
  // table.
  std::sort(files_.begin(), files_.end(),
            [](const StoredFile& a, const StoredFile& b) { return a.path < b.path; });
}

InterfaceFileTable InterfaceFileTable::compiled_in() {
  std::vector<StoredFile> files;
  for (std::size_t i = 0; i < embedded::kFileCount; ++i)
    files.push_back(
        {embedded::kFiles[i].path, std::string_view(embedded::kFiles[i].data, embedded::kFiles[i].size)});
  std::vector<std::string> hashes(embedded::kScriptHashes,
                                  embedded::kScriptHashes + embedded::kScriptHashCount);
  return InterfaceFileTable(std::move(files), std::move(hashes));
}

std::optional<std::string> InterfaceFileTable::find_file(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const StoredFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the wanted one, which may be a different file.
  // Nullopt stands both for an unknown path and for data that does not unpack; each call unpacks
  // again.
  if (it == files_.end() || it->path != path) return std::nullopt;
  return brotli_decode(it->stored);
}

// The path is ignored: every page gets the hashes of the whole table.
std::vector<std::string> InterfaceFileTable::page_hash_sources(std::string_view) const {
  return script_hashes_;
}

// Names compare without regard to case. The pointer leads into this response and is good only
// until its headers change.
const std::string* SchemeResponse::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (lower(k) == lower(name)) return &v;
  return nullptr;
}

// "%41" becomes "A", while broken sequences such as "%zz" or a "%" at the end stay as they are.
// The result is made valid UTF-8, so bytes that are none get replaced.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text; the loop's own step then passes the third character.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return std::string(GCharPtr(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))).get());
}

std::string content_type_for(std::string_view name, std::string_view content) {
  // Decided by name first, as an SVG that opens with a comment would otherwise be sniffed as HTML.
  if (ends_with(lower(name), ".svg")) return "image/svg+xml";
  // The bytes outrank the name: a PNG stored as "x.jpg" is served as image/png.
  std::string sniffed = sniff(content.substr(0, 8192));
  if (!sniffed.empty()) return sniffed;
  return by_extension(name);
}

// Takes the policy apart into directives, adds the script sources and joins it again in the old
// order. "default-src 'self'" with the source 'sha256-x' becomes "default-src 'self'; script-src
// 'self' 'sha256-x'".
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_sources) {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  std::size_t start = 0;
  // `start` ends one past the size, so the last directive is handled with or without a closing
  // semicolon.
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (!part.empty()) {
      std::vector<std::string> pieces;
      std::size_t s = 0;
      while (s <= part.size()) {
        auto sp = part.find(' ', s);
        if (sp == std::string_view::npos) sp = part.size();
        // Skips the empty pieces that double spaces leave. The trimmed part is not empty, so there
        // is a first piece to serve as the name.
        if (sp > s) pieces.emplace_back(part.substr(s, sp - s));
        s = sp + 1;
      }
      std::string name = pieces.front();
      pieces.erase(pieces.begin());
      // When a directive is repeated, the later sources replace the earlier ones at the first
      // one's place.
      auto it = std::find_if(directives.begin(), directives.end(), [&](auto& d) { return d.first == name; });
      if (it != directives.end())
        it->second = std::move(pieces);
      else
        directives.emplace_back(std::move(name), std::move(pieces));
    }
    start = end + 1;
  }
  if (!script_sources.empty()) {
    auto it =
        std::find_if(directives.begin(), directives.end(), [](auto& d) { return d.first == "script-src"; });
    if (it == directives.end()) it = directives.insert(directives.end(), {"script-src", {}});
    // A script-src directive takes the place of default-src for scripts. With hashes alone, the
    // interface's own script files would be blocked.
    if (std::find(it->second.begin(), it->second.end(), "'self'") == it->second.end())
      it->second.push_back("'self'");
    it->second.insert(it->second.end(), script_sources.begin(), script_sources.end());
  }
  std::string out;
  for (auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (auto& s : sources) out += " " + s;
  }
  return out;
}

SchemeResponse serve_interface_file(const InterfaceFileTable& table, std::string_view url) {
  std::string rest = cut_query(url);
  std::string path;
  // A URL of another origin, or the bare origin, leaves the path empty and so leads to the index
  // page.
  if (starts_with(rest, kAppOrigin) && rest.size() > std::strlen(kAppOrigin))
    path = rest.substr(std::strlen(kAppOrigin));
  if (!path.empty() && path.back() == '/') path.pop_back();
  // Decoded only after the query was cut off, so an encoded "%3F" stays part of the name.
  path = percent_decode(path);
  std::string name = path.empty() ? "index.html" : (path.front() == '/' ? path.substr(1) : path);
  auto key_of = [](const std::string& n) { return n.front() == '/' ? n : "/" + n; };
  std::optional<std::string> bytes;
  std::string found;
  // "/about" is tried as "/about", "/about.html" and "/about/index.html". The last resort is the
  // index page, so an unknown name gets that instead of a 404.
  for (const std::string& candidate :
       {key_of(name), key_of(name + ".html"), key_of(name + "/index.html"), std::string("/index.html")}) {
    if ((bytes = table.find_file(candidate))) {
      found = candidate;
      break;
    }
  }
  // Reached only when the index page itself is missing or does not unpack, hence a server error.
  if (!bytes) return text_response(500, "asset not found: " + name);
  SchemeResponse r;
  r.body = std::move(*bytes);
  r.content_type = content_type_for(name, r.body);
  // Goes by the file found, not the name asked for, so "/about" answered from the index page gets
  // its policy too.
  if (ends_with(found, ".html")) {
    r.body = served_entry_page(r.body);
    r.headers.emplace_back("Content-Security-Policy",
                           page_policy(production_policy(), table.page_hash_sources(found)));
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  return r;
}

void LocalFileAllowList::allow(const std::filesystem::path& folder) {
  std::error_code ec;
  // Resolves links, because admits() is given resolved paths and a folder kept under a link's name
  // would never match. A folder that cannot be resolved is not added, and no error is reported.
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec || resolved.empty()) return;
  std::lock_guard lock(lock_);
  if (std::find(folders_.begin(), folders_.end(), resolved) == folders_.end()) folders_.push_back(resolved);
}

// Expects a path already resolved by the caller; an unresolved link or ".." would be compared as
// written.
bool LocalFileAllowList::admits(const std::filesystem::path& resolved) const {
  std::lock_guard lock(lock_);
  for (const auto& f : folders_)
    if (is_within(resolved, f)) return true;
  return false;
}

LocalFileAllowList& local_file_allow_list() {
  static LocalFileAllowList list;
  return list;
}

SchemeResponse serve_local_file(const LocalFileAllowList& allowed, std::string_view url,
                                std::optional<std::string_view> range) {
  std::string rest = cut_query(url);
  std::string encoded =
      starts_with(rest, kLocalFileOrigin) ? rest.substr(std::strlen(kLocalFileOrigin)) : std::string();
  // Drops the slash that separates origin and path: "/%2Fhome%2Fa.txt" becomes "%2Fhome%2Fa.txt"
  // and decodes to the absolute "/home/a.txt".
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  const std::filesystem::path file = percent_decode(encoded);
  if (!file.is_absolute()) return text_response(403, "forbidden");
  // Looks at the decoded path, so "%2e%2e" is caught as well.
  for (const auto& part : file)
    if (part == "..") return text_response(403, "forbidden");
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(file, ec);
  // Checked before opening, so a path outside the allowed folders gets 403 whether or not the file
  // exists.
  if (ec || !allowed.admits(resolved)) return text_response(403, "forbidden");

  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since later calls may overwrite errno.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return text_response(404, "not found");
    if (err == EACCES || err == EPERM) return text_response(403, "forbidden");
    return text_response(500, std::strerror(err));
  }
  // Closes the descriptor on each of the returns below.
  const Fd closer(fd);
  // What was opened, not what was checked, decides: a link swapped in between is caught here.
  auto opened = fd_path(fd);
  if (!opened || !allowed.admits(*opened)) return text_response(403, "forbidden");
  struct stat st {};
  if (::fstat(fd, &st) != 0) return text_response(500, std::strerror(errno));
  // Folders and devices count as not found; only regular files have a size and content to serve.
  if (!S_ISREG(st.st_mode)) return text_response(404, "not found");
  const auto size = static_cast<std::uint64_t>(st.st_size);

  // pread() may return less than asked, so it repeats until the count is reached. If the file has
  // become shorter meanwhile, `out` is cut to what was read and that counts as success.
  auto read_at = [&](std::uint64_t offset, std::uint64_t count, std::string& out) -> bool {
    out.resize(count);
    std::uint64_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    out.resize(done);
    return true;
  };
  std::string head;
  // The type is found from the start of the file even when the range begins later, so each part of
  // a file is served with the same type.
  if (!read_at(0, std::min<std::uint64_t>(size, 8192), head)) return text_response(500, std::strerror(errno));

  SchemeResponse r;
  r.content_type = content_type_for(file.filename().string(), head);
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  ByteRange br{};
  switch (range ? parse_range(*range, size, br) : RangeParse::None) {
    case RangeParse::Unsatisfiable:
      r = text_response(416, "range not satisfiable");
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return r;
    case RangeParse::Ok:
      // Both ends are inclusive, hence the + 1: 900 to 999 are 100 bytes.
      if (!read_at(br.first, br.last - br.first + 1, r.body)) return text_response(500, std::strerror(errno));
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(br.first) + "-" +
                                                  std::to_string(br.first + r.body.size() - 1) + "/" +
                                                  std::to_string(size));
      r.headers.emplace_back("Accept-Ranges", "bytes");
      return r;
    // No range header, or one that parse_range() ignores: the whole file follows.
    case RangeParse::None:
      break;
  }
  if (!read_at(0, size, r.body)) return text_response(500, std::strerror(errno));
  // Tells the client that it may ask for ranges, which lets media players seek.
  r.headers.emplace_back("Accept-Ranges", "bytes");
  return r;
}

}  // namespace pexa::app
