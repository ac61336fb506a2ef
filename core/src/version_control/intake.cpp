#include "version_control/intake.h"

#include <git2/odb_backend.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace pexa::remote_detail {
namespace {

namespace fs = std::filesystem;

using Odb = std::unique_ptr<git_odb, git::Deleter<git_odb, git_odb_free>>;
using OdbObject = std::unique_ptr<git_odb_object, git::Deleter<git_odb_object, git_odb_object_free>>;
using PackBuilder = std::unique_ptr<git_packbuilder, git::Deleter<git_packbuilder, git_packbuilder_free>>;

// The longest attributes line git parses.
constexpr std::size_t kMaxAttributesLine = 2048;

ObjectFault fault(std::string check, std::string_view entry = {}) {
  return ObjectFault{std::move(check), std::string(entry)};
}

// ---- names -----------------------------------------------------------------------------------

// Code points a case-insensitive Unicode file system ignores in names, so ".g\u200cit" is ".git".
bool ignored_code_point(unsigned cp) {
  return (cp >= 0x200c && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x206a && cp <= 0x206f) ||
         cp == 0xfeff;
}

// The name as file systems that fold case and drop ignorable code points may see it: ASCII
// lower-cased, those code points left out, every other byte as it stands.
std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == 0xe2 || c == 0xef) {
      if (i + 2 < name.size()) {
        const auto b1 = static_cast<unsigned char>(name[i + 1]);
        const auto b2 = static_cast<unsigned char>(name[i + 2]);
        if ((b1 & 0xc0) == 0x80 && (b2 & 0xc0) == 0x80) {
          const unsigned cp = ((c & 0x0fu) << 12) | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
          if (ignored_code_point(cp)) {
            i += 3;
            continue;
          }
        }
      }
    }
    out.push_back(c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c));
    ++i;
  }
  return out;
}

// What follows a special name on file systems that drop trailing dots and spaces or end a name at
// a stream marker or a separator: only those, up to the end or one of ':', '/', '\\'.
bool only_trailing(std::string_view rest) {
  for (char c : rest) {
    if (c == ':' || c == '/' || c == '\\') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

// A short name that file systems with 8.3 names may give `long_name` (".gitmodules"): its first
// six letters, or a prefix of the hashed `short_prefix`, then "~" and a digit.
bool short_name_of(std::string_view name, std::string_view long_name, std::string_view short_prefix) {
  const std::size_t tilde = name.find('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde > 6 || tilde + 1 >= name.size()) return false;
  if (name[tilde + 1] < '0' || name[tilde + 1] > '9') return false;
  const std::string_view head = name.substr(0, tilde);
  return long_name.substr(1, tilde) == head || short_prefix.substr(0, tilde) == head;
}

// Whether `name` may fold to one of the special names: they begin with "." or "g" (after any
// ignorable code point, each of which begins with one of two bytes).
bool may_be_special(std::string_view name) {
  if (name.empty()) return false;
  const auto c = static_cast<unsigned char>(name[0]);
  return c == '.' || c == 'g' || c == 'G' || c == 0xe2 || c == 0xef;
}

bool special_name(const std::string& f, std::string_view long_name, std::string_view short_prefix) {
  if (f.compare(0, long_name.size(), long_name) == 0 &&
      only_trailing(std::string_view(f).substr(long_name.size())))
    return true;
  return short_name_of(f, long_name, short_prefix);
}

bool is_dotgit(const std::string& f) {
  if (f.compare(0, 4, ".git") == 0 && only_trailing(std::string_view(f).substr(4))) return true;
  return f.compare(0, 5, "git~1") == 0 && only_trailing(std::string_view(f).substr(5));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "<40 hex digits>\n" at the start of `text`; the id goes to `out` when given.
bool hex_line(std::string_view text, git_oid* out) {
  if (text.size() < GIT_OID_HEXSZ + 1 || text[GIT_OID_HEXSZ] != '\n') return false;
  for (std::size_t i = 0; i < GIT_OID_HEXSZ; ++i)
    if (!is_hex(text[i])) return false;
  git_oid id;
  if (git_oid_fromstrn(&id, text.data(), GIT_OID_HEXSZ) < 0) return false;
  if (out) *out = id;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// ---- trees -----------------------------------------------------------------------------------

struct TreeEntry {
  std::string_view mode;
  std::string_view name;
  git_oid id;
  bool dir() const { return mode == "40000"; }
};

// The entries of a tree's raw bytes; false when they do not parse.
bool parse_tree(std::string_view raw, std::vector<TreeEntry>& out) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t space = raw.find(' ', at);
    if (space == std::string_view::npos || space == at) return false;
    const std::size_t nul = raw.find('\0', space + 1);
    if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > raw.size()) return false;
    TreeEntry e;
    e.mode = raw.substr(at, space - at);
    for (char c : e.mode)
      if (c < '0' || c > '7') return false;
    e.name = raw.substr(space + 1, nul - space - 1);
    git_oid_fromraw(&e.id, reinterpret_cast<const unsigned char*>(raw.data() + nul + 1));
    out.push_back(e);
    at = nul + 1 + GIT_OID_RAWSZ;
  }
  return true;
}

// Git's order of tree entries: by name, a folder's name read with a "/" after it. 0 in order,
// 1 out of order, 2 the same name twice.
int entry_order(const TreeEntry& a, const TreeEntry& b) {
  const std::size_t len = std::min(a.name.size(), b.name.size());
  const int cmp = std::memcmp(a.name.data(), b.name.data(), len);
  if (cmp < 0) return 0;
  if (cmp > 0) return 1;
  unsigned char c1 = len < a.name.size() ? static_cast<unsigned char>(a.name[len]) : 0;
  unsigned char c2 = len < b.name.size() ? static_cast<unsigned char>(b.name[len]) : 0;
  if (!c1 && !c2) return 2;
  if (!c1 && a.dir()) c1 = '/';
  if (!c2 && b.dir()) c2 = '/';
  return c1 < c2 ? 0 : 1;
}

std::optional<ObjectFault> check_tree_entries(const std::vector<TreeEntry>& entries) {
  static const git_oid zero{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry& e = entries[i];
    if (e.name.empty()) return fault("empty_name", e.name);
    if (e.name.find('/') != std::string_view::npos) return fault("full_pathname", e.name);
    if (e.name == ".") return fault("has_dot", e.name);
    if (e.name == "..") return fault("has_dotdot", e.name);
    if (may_be_special(e.name)) {
      const std::string f = folded(e.name);
      if (is_dotgit(f)) return fault("has_dotgit", e.name);
      // The program writes no submodules; git judges a .gitmodules file's text, this refuses it.
      if (special_name(f, ".gitmodules", "gi7eba")) return fault("gitmodules", e.name);
    }
    if (git_oid_equal(&e.id, &zero)) return fault("null_sha1", e.name);
    if (e.mode[0] == '0') return fault("zero_padded_filemode", e.name);
    if (e.mode != "100644" && e.mode != "100755" && e.mode != "120000" && e.mode != "40000" &&
        e.mode != "160000")
      return fault("bad_filemode", e.name);
    if (i > 0) {
      const int order = entry_order(entries[i - 1], e);
      if (order == 2) return fault("duplicate_entries", e.name);
      if (order == 1) return fault("tree_not_sorted", e.name);
    }
    if (e.dir()) {
      // A file of the same name lies before the names that continue it with a byte below "/".
      for (std::size_t j = i; j-- > 0;) {
        const std::string_view before = entries[j].name;
        if (before == e.name) return fault("duplicate_entries", e.name);
        if (before.size() <= e.name.size() || !starts_with(before, e.name) ||
            static_cast<unsigned char>(before[e.name.size()]) >= '/')
          break;
      }
    }
  }
  return std::nullopt;
}

// ---- commits and tags ------------------------------------------------------------------------

// Header and body are parted by an empty line; a header has no NUL and ends with a line feed.
std::optional<ObjectFault> check_headers(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') return fault("nul_in_header");
    if (raw[i] == '\n' && i + 1 < raw.size() && raw[i + 1] == '\n') return std::nullopt;
  }
  if (!raw.empty() && raw.back() == '\n') return std::nullopt;
  return fault("unterminated_header");
}

// An author, committer or tagger line after its keyword: "Name <email> 1700000000 +0100\n".
// `text` moves past the line.
std::optional<ObjectFault> check_ident(std::string_view& text) {
  const std::size_t eol = text.find('\n');
  const std::string_view line = text.substr(0, eol == std::string_view::npos ? text.size() : eol);
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  if (!line.empty() && line[0] == '<') return fault("missing_name_before_email");
  std::size_t p = line.find_first_of("<>");
  if (p != std::string_view::npos && line[p] == '>') return fault("bad_name");
  if (p == std::string_view::npos) return fault("missing_email");
  if (p == 0 || line[p - 1] != ' ') return fault("missing_space_before_email");
  const std::size_t close = line.find_first_of("<>", p + 1);
  if (close == std::string_view::npos || line[close] != '>') return fault("bad_email");
  p = close + 1;
  if (p >= line.size() || line[p] != ' ') return fault("missing_space_before_date");
  ++p;
  const std::size_t digits_end = line.find_first_not_of("0123456789", p);
  const std::size_t end = digits_end == std::string_view::npos ? line.size() : digits_end;
  if (end == p) return fault("bad_date");
  if (line[p] == '0' && end - p > 1) return fault("zero_padded_date");
  // Git keeps a time in a signed 64-bit number.
  if (end - p > 18) return fault("bad_date_overflow");
  if (end >= line.size() || line[end] != ' ') return fault("bad_date");
  const std::string_view zone = line.substr(end + 1);
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') ||
      zone.substr(1).find_first_not_of("0123456789") != std::string_view::npos)
    return fault("bad_timezone");
  if (eol == std::string_view::npos) return fault("bad_timezone");
  return std::nullopt;
}

std::optional<ObjectFault> check_commit(std::string_view raw) {
  if (auto f = check_headers(raw)) return f;
  std::string_view text = raw;
  if (!starts_with(text, "tree ")) return fault("missing_tree");
  text.remove_prefix(5);
  if (!hex_line(text, nullptr)) return fault("bad_tree_sha1");
  text.remove_prefix(GIT_OID_HEXSZ + 1);
  while (starts_with(text, "parent ")) {
    text.remove_prefix(7);
    if (!hex_line(text, nullptr)) return fault("bad_parent_sha1");
    text.remove_prefix(GIT_OID_HEXSZ + 1);
  }
  int authors = 0;
  while (starts_with(text, "author ")) {
    text.remove_prefix(7);
    ++authors;
    if (auto f = check_ident(text)) return f;
  }
  if (authors == 0) return fault("missing_author");
  if (authors > 1) return fault("multiple_authors");
  if (!starts_with(text, "committer ")) return fault("missing_committer");
  text.remove_prefix(10);
  if (auto f = check_ident(text)) return f;
  if (raw.find('\0') != std::string_view::npos) return fault("nul_in_commit");
  return std::nullopt;
}

std::optional<git_object_t> type_named(std::string_view name) {
  if (name == "commit") return GIT_OBJECT_COMMIT;
  if (name == "tree") return GIT_OBJECT_TREE;
  if (name == "blob") return GIT_OBJECT_BLOB;
  if (name == "tag") return GIT_OBJECT_TAG;
  return std::nullopt;
}

std::optional<ObjectFault> check_tag(std::string_view raw) {
  if (auto f = check_headers(raw)) return f;
  std::string_view text = raw;
  if (!starts_with(text, "object ")) return fault("missing_object");
  text.remove_prefix(7);
  if (!hex_line(text, nullptr)) return fault("bad_object_sha1");
  text.remove_prefix(GIT_OID_HEXSZ + 1);
  if (!starts_with(text, "type ")) return fault("missing_type_entry");
  text.remove_prefix(5);
  std::size_t eol = text.find('\n');
  if (eol == std::string_view::npos || !type_named(text.substr(0, eol))) return fault("bad_type");
  text.remove_prefix(eol + 1);
  if (!starts_with(text, "tag ")) return fault("missing_tag_entry");
  text.remove_prefix(4);
  eol = text.find('\n');
  if (eol == std::string_view::npos) return fault("missing_tag_entry");
  const std::string ref = "refs/tags/" + std::string(text.substr(0, eol));
  int valid = 0;
  git::init();
  if (eol == 0 || git_reference_name_is_valid(&valid, ref.c_str()) < 0 || !valid)
    return fault("bad_tag_name");
  text.remove_prefix(eol + 1);
  // Git only warns of a tag without a tagger; every tag this program and stock git make has one.
  if (!starts_with(text, "tagger ")) return fault("missing_tagger_entry");
  text.remove_prefix(7);
  if (auto f = check_ident(text)) return f;
  if (!text.empty() && text[0] != '\n') return fault("extra_header_entry");
  return std::nullopt;
}

// ---- the walk --------------------------------------------------------------------------------

struct OidHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEq {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept {
    return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0;
  }
};

struct Failure {
  git_oid object{};
  std::string check;
  std::optional<std::uint64_t> size;
  std::string entry;
  std::optional<git_oid> commit;
};

struct Judged {
  bool done = false;
  git_object_t type = GIT_OBJECT_INVALID;  // as its header says
  bool missing = false;                    // the source cannot read it: the connectivity check answers it
  std::optional<Failure> failure;          // of the object itself or of what it reaches
};

struct Link {
  git_oid id;
  git_object_t expected;  // GIT_OBJECT_ANY: any type
};

class Walk {
 public:
  Walk(git_odb* source, const std::function<bool(const git_oid&)>& is_new)
      : source_(source), is_new_(is_new) {}

  // The first failure among `tip` and the new objects it reaches. Depth-first without recursion:
  // a history may be tens of thousands of commits deep.
  std::optional<Failure> judge(const git_oid& tip) {
    if (!is_new_(tip)) return std::nullopt;
    if (auto found = judged_.find(tip); found != judged_.end()) return found->second.failure;
    enter(tip);
    while (!stack_.empty()) {
      std::optional<Failure> below;
      bool descended = false;
      {
        Frame& top = stack_.back();
        while (top.next < top.links.size()) {
          const Link link = top.links[top.next];
          if (!is_new_(link.id)) {
            ++top.next;
            if ((below = old_type_mismatch(link))) break;
            continue;
          }
          auto found = judged_.find(link.id);
          if (found == judged_.end()) {
            const std::size_t depth = stack_.size();
            enter(link.id);
            if (stack_.size() > depth) {
              descended = true;  // `top` is no longer valid; this link is looked at again
              break;
            }
            found = judged_.find(link.id);
          }
          ++top.next;
          // Judged before by way of another link, which may have named it as another type.
          if (link.expected != GIT_OBJECT_ANY && found->second.type != GIT_OBJECT_INVALID &&
              found->second.type != link.expected) {
            below = failed(link.id, "type_mismatch");
            break;
          }
          // An object still on the stack (only a forged cycle) counts as clean here.
          if (found->second.done && found->second.failure) {
            below = found->second.failure;
            break;
          }
        }
      }
      if (descended) continue;
      Frame& frame = stack_.back();
      Judged& j = judged_[frame.id];
      j.done = true;
      if (below) {
        if (frame.commit && !below->commit) below->commit = frame.id;
        j.failure = std::move(below);
      }
      stack_.pop_back();
    }
    return judged_[tip].failure;
  }

  // Every new object judged clean.
  std::vector<git_oid> clean() const {
    std::vector<git_oid> out;
    for (const auto& [id, j] : judged_)
      if (j.done && !j.failure && !j.missing) out.push_back(id);
    return out;
  }

  std::size_t failing() const { return failing_; }

  std::string author_of(const git_oid& commit) {
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, source_, &commit) < 0 || type != GIT_OBJECT_COMMIT ||
        size > kMaxIncomingObjectBytes) {
      git_error_clear();
      return {};
    }
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, source_, &commit) < 0) {
      git_error_clear();
      return {};
    }
    OdbObject object(raw);
    if (git_odb_object_type(object.get()) != GIT_OBJECT_COMMIT) return {};
    const std::string_view text(static_cast<const char*>(git_odb_object_data(object.get())),
                                git_odb_object_size(object.get()));
    const std::size_t at = text.find("\nauthor ");
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + 8;
    const std::size_t lt = text.find(" <", start);
    const std::size_t eol = text.find('\n', start);
    if (lt == std::string_view::npos || lt > eol) return {};
    return std::string(text.substr(start, lt - start));
  }

 private:
  struct Frame {
    git_oid id;
    std::vector<Link> links;
    std::size_t next = 0;
    bool commit = false;
  };

  // Judges `id`'s own bytes; an object with links to follow goes on the stack.
  void enter(const git_oid& id) {
    Frame frame{id, {}, 0, false};
    bool missing = false;
    git_object_t type = GIT_OBJECT_INVALID;
    std::optional<Failure> own = examine(id, frame.links, type, missing);
    frame.commit = type == GIT_OBJECT_COMMIT;
    Judged& j = judged_[id];
    j.missing = missing;
    j.type = type;
    if (!own && !frame.links.empty()) {
      stack_.push_back(std::move(frame));
      return;
    }
    j.done = true;
    if (own && frame.commit && !own->commit) own->commit = id;
    j.failure = std::move(own);
  }

  std::optional<Failure> failed(const git_oid& id, std::string check, std::string entry = {},
                                std::optional<std::uint64_t> size = std::nullopt) {
    ++failing_;
    return Failure{id, std::move(check), size, std::move(entry), std::nullopt};
  }

  // The own checks of the new object `id`, and its links to follow.
  std::optional<Failure> examine(const git_oid& id, std::vector<Link>& links, git_object_t& type,
                                 bool& missing) {
    size_t size = 0;
    if (git_odb_read_header(&size, &type, source_, &id) < 0) {
      git_error_clear();
      missing = true;  // missing or unreadable: the connectivity check answers it
      return std::nullopt;
    }
    if (size > kMaxIncomingObjectBytes) return failed(id, "too_large", {}, size);
    if (type == GIT_OBJECT_BLOB) return std::nullopt;
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, source_, &id) < 0) {
      git_error_clear();
      missing = true;
      return std::nullopt;
    }
    OdbObject object(raw);
    const std::string_view bytes(static_cast<const char*>(git_odb_object_data(object.get())),
                                 git_odb_object_size(object.get()));
    if (std::optional<ObjectFault> f = check_object(type, bytes)) return failed(id, f->check, f->entry);
    switch (type) {
      case GIT_OBJECT_TREE: {
        std::vector<TreeEntry> entries;
        parse_tree(bytes, entries);
        for (const TreeEntry& e : entries) {
          if (e.mode == "160000") continue;  // a submodule's commit lives elsewhere
          links.push_back({e.id, e.dir() ? GIT_OBJECT_TREE : GIT_OBJECT_BLOB});
          if (!e.dir() && may_be_special(e.name) &&
              special_name(folded(e.name), ".gitattributes", "gi7d29")) {
            if (std::optional<Failure> f = check_attributes(e)) return f;
          }
        }
        return std::nullopt;
      }
      case GIT_OBJECT_COMMIT: {
        std::string_view text = bytes.substr(5);
        git_oid tree;
        hex_line(text, &tree);
        links.push_back({tree, GIT_OBJECT_TREE});
        text.remove_prefix(GIT_OID_HEXSZ + 1);
        while (starts_with(text, "parent ")) {
          git_oid parent;
          hex_line(text.substr(7), &parent);
          links.push_back({parent, GIT_OBJECT_COMMIT});
          text.remove_prefix(7 + GIT_OID_HEXSZ + 1);
        }
        return std::nullopt;
      }
      case GIT_OBJECT_TAG: {
        git_oid target;
        hex_line(bytes.substr(7), &target);
        const std::string_view rest = bytes.substr(7 + GIT_OID_HEXSZ + 1 + 5);
        links.push_back({target, *type_named(rest.substr(0, rest.find('\n')))});
        return std::nullopt;
      }
      default:
        return std::nullopt;
    }
  }

  // Git parses an attributes file wherever it lies; one it cannot parse fails its checks.
  std::optional<Failure> check_attributes(const TreeEntry& e) {
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&size, &type, source_, &e.id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    if (type != GIT_OBJECT_BLOB || size > kMaxIncomingObjectBytes) return std::nullopt;
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, source_, &e.id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    OdbObject object(raw);
    if (attributes_line_too_long(
            {static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get())}))
      return failed(e.id, "gitattributes_line_length", std::string(e.name));
    return std::nullopt;
  }

  // An object this clone holds, named by a new one as another type than it is.
  std::optional<Failure> old_type_mismatch(const Link& link) {
    if (link.expected == GIT_OBJECT_ANY) return std::nullopt;
    auto [it, inserted] = old_types_.try_emplace(link.id, GIT_OBJECT_INVALID);
    if (inserted) {
      size_t size = 0;
      git_object_t type = GIT_OBJECT_INVALID;
      if (git_odb_read_header(&size, &type, source_, &link.id) < 0) git_error_clear();
      it->second = type;
    }
    if (it->second == GIT_OBJECT_INVALID || it->second == link.expected) return std::nullopt;
    return failed(link.id, "type_mismatch");
  }

  git_odb* source_;
  const std::function<bool(const git_oid&)>& is_new_;
  std::unordered_map<git_oid, Judged, OidHash, OidEq> judged_;
  std::vector<Frame> stack_;
  std::unordered_map<git_oid, git_object_t, OidHash, OidEq> old_types_;
  std::size_t failing_ = 0;
};

Odb open_odb(git_repository* repo) {
  git_odb* raw = nullptr;
  git::check(git_repository_odb(&raw, repo), "object store");
  return Odb(raw);
}

fs::path objects_dir(git_repository* repo) { return fs::path(git_repository_commondir(repo)) / "objects"; }

fs::path pack_dir(git_repository* repo) { return objects_dir(repo) / "pack"; }

}  // namespace

bool attributes_line_too_long(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t eol = text.find('\n', start);
    if (eol == std::string_view::npos) eol = text.size();
    if (eol - start >= kMaxAttributesLine) return true;
    start = eol + 1;
  }
  return false;
}

std::optional<ObjectFault> check_object(git_object_t type, std::string_view raw) {
  switch (type) {
    case GIT_OBJECT_BLOB:
      return std::nullopt;
    case GIT_OBJECT_TREE: {
      std::vector<TreeEntry> entries;
      if (!parse_tree(raw, entries)) return fault("bad_tree");
      return check_tree_entries(entries);
    }
    case GIT_OBJECT_COMMIT:
      return check_commit(raw);
    case GIT_OBJECT_TAG:
      return check_tag(raw);
    default:
      return fault("bad_type");
  }
}

IntakeVerdict judge_incoming(git_odb* source, const std::function<bool(const git_oid&)>& is_new,
                             const std::map<std::string, git_oid>& refs) {
  IntakeVerdict verdict;
  Walk walk(source, is_new);
  for (const auto& [name, tip] : refs) {
    std::optional<Failure> f = walk.judge(tip);
    if (!f) continue;
    IncomingRefusal r;
    r.ref = name;
    r.tip = tip;
    r.commit = f->commit.value_or(tip);
    r.object = f->object;
    r.check = f->check;
    r.size = f->size;
    r.entry = f->entry;
    r.author = walk.author_of(r.commit);
    verdict.refused.push_back(std::move(r));
  }
  verdict.accepted_new = walk.clean();
  verdict.failing = walk.failing();
  return verdict;
}

std::map<std::string, git_oid> accepted_refs(const std::map<std::string, git_oid>& refs,
                                             const IntakeVerdict& verdict) {
  std::map<std::string, git_oid> out = refs;
  for (const IncomingRefusal& r : verdict.refused) out.erase(r.ref);
  return out;
}

std::vector<fs::path> pack_folder_files(git_repository* repo) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(pack_dir(repo), ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

Receipt::Receipt(git_repository* repo) : repo_(repo), before_(pack_folder_files(repo)) {}

Receipt::~Receipt() {
  if (kept_) return;
  std::error_code ec;
  for (const fs::path& p : received()) fs::remove(p, ec);
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo_) == 0) {
    (void)git_odb_refresh(raw);
    git_odb_free(raw);
  }
}

std::vector<fs::path> Receipt::received() const {
  std::vector<fs::path> now = pack_folder_files(repo_);
  std::vector<fs::path> added;
  std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(), std::back_inserter(added));
  return added;
}

namespace {

// The objects the store held before the receive: its loose objects and the packs it had then.
// The loose ones are listed once, up front: asking the loose store costs a look-up in the file
// system for every object, and a receive brings tens of thousands.
class StoreBefore {
 public:
  StoreBefore(git_repository* repo, const std::vector<fs::path>& packs) {
    git_odb* raw = nullptr;
    git::check(git_odb_new(&raw), "object store");
    odb_.reset(raw);
    const fs::path objects = fs::path(git_repository_commondir(repo)) / "objects";
    git::check(git_odb_new(&raw), "object store");
    Odb loose_odb(raw);
    auto add_loose = [&](git_odb* odb) {
      git_odb_backend* loose = nullptr;
      git::check(git_odb_backend_loose(&loose, objects.c_str(), -1, 0, 0, 0), "object store");
      if (git_odb_add_backend(odb, loose, 1) < 0) {
        loose->free(loose);
        git::check(-1, "object store");
      }
    };
    add_loose(loose_odb.get());
    const int listed = git_odb_foreach(
        loose_odb.get(),
        [](const git_oid* id, void* payload) {
          static_cast<std::unordered_set<git_oid, OidHash, OidEq>*>(payload)->insert(*id);
          return 0;
        },
        &loose_);
    if (listed < 0) {
      // Not listed: each object is asked of the loose store instead.
      git_error_clear();
      loose_.clear();
      add_loose(odb_.get());
    }
    for (const fs::path& p : packs) {
      if (p.extension() != ".idx") continue;
      git_odb_backend* pack = nullptr;
      if (git_odb_backend_one_pack(&pack, p.c_str()) < 0) {
        git_error_clear();
        continue;
      }
      if (git_odb_add_backend(odb_.get(), pack, 2) < 0) {
        pack->free(pack);
        git_error_clear();
      }
    }
  }
  // The packs are those listed before the receive: there is nothing to look for again.
  bool holds(const git_oid& id) const {
    return loose_.count(id) != 0 || git_odb_exists_ext(odb_.get(), &id, GIT_ODB_LOOKUP_NO_REFRESH) == 1;
  }

 private:
  Odb odb_;
  std::unordered_set<git_oid, OidHash, OidEq> loose_;
};

// The ids of the packs among `files`.
std::vector<git_oid> ids_of_packs(const std::vector<fs::path>& files) {
  std::vector<git_oid> ids;
  for (const fs::path& p : files) {
    if (p.extension() != ".idx") continue;
    git_odb* raw = nullptr;
    if (git_odb_new(&raw) < 0) continue;
    Odb odb(raw);
    git_odb_backend* pack = nullptr;
    if (git_odb_backend_one_pack(&pack, p.c_str()) < 0 || git_odb_add_backend(odb.get(), pack, 1) < 0) {
      if (pack) pack->free(pack);
      git_error_clear();
      continue;
    }
    (void)git_odb_foreach(
        odb.get(),
        [](const git_oid* id, void* payload) {
          static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
          return 0;
        },
        &ids);
  }
  return ids;
}

}  // namespace

IntakeVerdict Receipt::judge(const std::map<std::string, git_oid>& refs) {
  // Read through a store of its own: what the repository's store reads stays in the repository's
  // object cache, where a refused object would still be found after its pack is gone.
  git_odb* raw = nullptr;
  git::check(git_odb_open(&raw, objects_dir(repo_).c_str()), "object store");
  Odb odb(raw);
  StoreBefore before(repo_, before_);
  const std::function<bool(const git_oid&)> is_new = [&](const git_oid& id) { return !before.holds(id); };
  return judge_incoming(odb.get(), is_new, refs);
}

void Receipt::keep(const IntakeVerdict& verdict) {
  const std::vector<fs::path> added = received();
  bool whole = verdict.failing == 0;
  if (whole) {
    // A pack may bring objects no reference reaches; git's checks judge those too.
    std::unordered_map<git_oid, bool, OidHash, OidEq> clean;
    for (const git_oid& id : verdict.accepted_new) clean.emplace(id, true);
    StoreBefore before(repo_, before_);
    for (const git_oid& id : ids_of_packs(added)) {
      if (!clean.count(id) && !before.holds(id)) {
        whole = false;
        break;
      }
    }
  }
  if (whole) {
    kept_ = true;
    return;
  }
  std::string written;
  if (!verdict.accepted_new.empty()) {
    git_packbuilder* raw = nullptr;
    git::check(git_packbuilder_new(&raw, repo_), "re-pack what was received");
    PackBuilder builder(raw);
    Odb odb = open_odb(repo_);
    for (const git_oid& id : verdict.accepted_new) {
      if (git_odb_exists(odb.get(), &id) != 1) continue;
      git::check(git_packbuilder_insert(builder.get(), &id, nullptr), "re-pack what was received");
    }
    git::check(git_packbuilder_write(builder.get(), pack_dir(repo_).c_str(), 0, nullptr, nullptr),
               "re-pack what was received");
    written = std::string("pack-") + git_packbuilder_name(builder.get());
  }
  std::error_code ec;
  for (const fs::path& p : added)
    if (written.empty() || p.stem() != written) fs::remove(p, ec);
  kept_ = true;
  // The repository's object store keeps the packs it once read open after their files are gone,
  // so this handle would still find what was refused (a well-formed commit over a malformed one,
  // walked by the push): a store opened afresh knows only the files that stayed.
  git_odb* fresh = nullptr;
  if (git_odb_open(&fresh, objects_dir(repo_).c_str()) == 0) {
    Odb owned(fresh);
    (void)git_repository_set_odb(repo_, owned.get());
  } else {
    Odb odb = open_odb(repo_);
    (void)git_odb_refresh(odb.get());
  }
}

}  // namespace pexa::remote_detail
