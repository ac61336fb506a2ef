#include "export/frame.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text_limits.h"
#include "export/markup.h"
#include "store/dates.h"
#include "store/status.h"

namespace pexa {
namespace {

constexpr const char* kLabelCell = "  text(size: 8.5pt, fill: rgb(\"6b7280\"))[";
// The lines of a command block that surely fit on one page below a step's sentence.
constexpr long kLinesOnAPage = 48;
constexpr const char* kGridOpen = "#grid(columns: (110pt, 1fr), row-gutter: 5.5pt, column-gutter: 10pt,";

// "Name (date)" as written by a release becomes "Name · date"; anything else stays as it is.
std::string name_and_date(const std::string& entry) {
  const std::size_t open = entry.rfind(" (");
  if (open == std::string::npos || entry.empty() || entry.back() != ')') return entry;
  return entry.substr(0, open) + " · " + entry.substr(open + 2, entry.size() - open - 3);
}

std::string with_suffix(const std::string& value, const std::optional<std::string>& extra, const char* sep) {
  return extra ? value + sep + *extra : value;
}

// Letters, digits and "._/-" only: such a word reads the same in a shell without quotes.
bool is_plain_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-' || c == ':' || c == '+';
  });
}

std::string shell_word(std::string_view s) { return is_plain_word(s) ? std::string(s) : shell_quoted(s); }

// The length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The columns one character takes in the monospaced block: two for East Asian wide characters
// and emoji, which the fallback fonts draw at double width, one for everything else.
std::size_t columns_of(std::string_view character) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(character[k]); };
  char32_t c = b(0);
  if (character.size() == 2) c = (c & 0x1F) << 6 | (b(1) & 0x3F);
  if (character.size() == 3) c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  if (character.size() == 4) c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  const bool wide =
      (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

std::size_t columns_of_text(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    n += columns_of(text.substr(at, len));
    at += len;
  }
  return n;
}

}  // namespace

std::string shell_assignment(std::string_view variable, std::string_view value) {
  const std::string name(variable);
  const std::string first = name + "=";
  const std::string more = name + "=\"$" + name + "\"";
  std::string out;
  std::string piece;
  std::size_t piece_columns = 0;  // of the piece as quoted, without the two outer quotes
  bool first_line = true;
  auto flush = [&] {
    out += (first_line ? first : more) + "'" + piece + "'\n";
    first_line = false;
    piece.clear();
    piece_columns = 0;
  };
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t len =
        std::min(sequence_length(static_cast<unsigned char>(value[at])), value.size() - at);
    const std::string_view character = value.substr(at, len);
    const bool quote = character == "'";
    const std::size_t columns = quote ? 4 : columns_of(character);
    const std::size_t prefix = (first_line ? first : more).size() + 2;
    if (!piece.empty() && prefix + piece_columns + columns > kCommandColumns) flush();
    piece += quote ? std::string("'\\''") : std::string(character);
    piece_columns += columns;
    at += len;
  }
  if (!piece.empty() || first_line) flush();
  return out;
}

namespace {

// `value` as a shell word when it fits in `budget` columns; else the expansion of `variable`, whose
// assignment in pieces that fit a line is appended to `lines`.
std::string shell_word_within(std::string& lines, std::string_view variable, std::string_view value,
                              std::size_t budget) {
  std::string word = shell_word(value);
  if (columns_of_text(word) <= budget) return word;
  lines += shell_assignment(variable, value);
  return "\"$" + std::string(variable) + "\"";
}

}  // namespace

std::string shell_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string annex_date_time(std::int64_t seconds) {
  std::int64_t in_day = seconds % 86400;
  if (in_day < 0) in_day += 86400;
  const auto hour = static_cast<int>(in_day / 3600);
  const auto minute = static_cast<int>(in_day % 3600 / 60);
  std::string out = utc_date_of_epoch(seconds);
  out += ' ';
  out += static_cast<char>('0' + hour / 10);
  out += static_cast<char>('0' + hour % 10);
  out += ':';
  out += static_cast<char>('0' + minute / 10);
  out += static_cast<char>('0' + minute % 10);
  out += " UTC";
  return out;
}

void title_block(std::string& out, const DocumentMeta& m, const CompanySettings& company,
                 const ExportStrings& s) {
  push_line(out, "#v(2pt)");
  push_line(out, "#text(size: 19pt, weight: \"semibold\")[" + esc(m.title.value_or("")) + "]");
  push_line(out, "#v(1pt)");
  push_line(out, "#text(size: 9.5pt, fill: rgb(\"6b7280\"))[" + esc(m.doc_id.value_or("")) + " · v" +
                     esc(m.version.value_or("")) + " · " + esc(s.status_value) + "]");
  push_line(out, "#v(10pt)");

  std::vector<std::pair<std::string, std::string>> rows;
  if (m.author) rows.emplace_back(s.author, with_suffix(*m.author, m.created, " · "));
  if (m.reviewed_by) rows.emplace_back(s.reviewed_by, with_suffix(*m.reviewed_by, m.reviewed_at, " · "));
  if (m.approved_by) rows.emplace_back(s.approved_by, with_suffix(*m.approved_by, m.approved_at, " · "));
  for (const std::string& entry : m.also_approved_by) rows.emplace_back(std::string(), name_and_date(entry));
  if (m.next_review) rows.emplace_back(s.next_review, *m.next_review);
  if (m.legacy_id) rows.emplace_back(s.legacy_id, *m.legacy_id);
  if (m.imported_from) {
    rows.emplace_back(s.imported_from,
                      m.imported_on ? *m.imported_from + " (" + *m.imported_on + ")" : *m.imported_from);
  }
  if (m.process) rows.emplace_back(s.process, *m.process);
  if (!m.addresses.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < m.addresses.size(); ++i) joined += (i ? " · " : "") + m.addresses[i];
    rows.emplace_back(s.clauses, joined);
  }
  if (!company.name.empty()) rows.emplace_back(s.company, company.name);
  if (!company.address.empty()) rows.emplace_back(s.address, company.address);
  if (!company.contact.empty()) rows.emplace_back(s.contact, company.contact);
  if (!company.vat_id.empty()) rows.emplace_back(s.vat, company.vat_id);

  if (!rows.empty()) {
    push_line(out, kGridOpen);
    for (const auto& [label, value] : rows)
      push_line(out, kLabelCell + esc(label) + "], text(size: 9.5pt)[" + esc(value) + "],");
    push_line(out, ")");
  }
  push_line(out, "#v(6pt)");
  push_line(out, "#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))");
  push_line(out, "#v(10pt)");
}

void revision_history(std::string& out, const ExportStrings& s, const std::vector<VersionEntry>& versions) {
  if (versions.empty()) return;
  out += '\n';
  push_line(out, "#v(16pt)");
  push_line(out, "= " + esc(s.history_title));
  push_line(out, "#v(4pt)");
  push_line(out, "#table(columns: (auto, auto, 1fr, auto), stroke: 0.5pt + rgb(\"d3d8df\"), inset: 5.5pt,");
  for (const std::string* label :
       {&s.history_version, &s.history_date, &s.history_status, &s.history_approved})
    push_line(out, kLabelCell + esc(*label) + "],");
  for (std::size_t k = 0; k < versions.size(); ++k) {
    const VersionEntry& v = versions[k];
    std::string status;
    if (v.status == DocStatus::Retired) {
      status = with_suffix(s.status_retired, v.retired_reason, " — ");
    } else {
      status = with_suffix(k == 0 ? s.status_released : s.status_superseded, v.change_note, " — ");
    }
    for (const std::string& cell :
         {v.version, v.approved_at.value_or("—"), status, v.approved_by.value_or("—")})
      push_line(out, "  text(size: 9pt)[" + esc(cell) + "],");
  }
  push_line(out, ")");
}

std::string annex_principal(std::string_view, std::string_view fingerprint) {
  return std::string(fingerprint);
}

void annex(std::string& out, const ExportStrings& s, const ReleaseFacts& facts,
           const std::vector<std::string>& approver_names, std::string_view release_tag,
           std::string_view file_path, const std::vector<AnnexSigner>& signers,
           std::string_view root_commit) {
  out += '\n';
  push_line(out, "#pagebreak(weak: true)");
  push_line(out, "= " + esc(s.annex_title));
  push_line(out, "#text(size: 9.5pt)[" + esc(s.annex_intro) + "]");
  push_line(out, "#v(8pt)");
  push_line(out, kGridOpen);
  auto raw_row = [&](const std::string& label, std::string_view value) {
    push_line(out, kLabelCell + esc(label) + "], raw(" + str_lit(value) + "),");
  };
  auto text_row = [&](const std::string& label, std::string_view value) {
    push_line(out, kLabelCell + esc(label) + "], text(size: 9.5pt)[" + esc(value) + "],");
  };
  raw_row(s.release_tag, release_tag);
  raw_row(s.content_hash, facts.content_sha256);
  const std::string role(facts.approver_role.text());
  const auto role_word = s.role_words.find(role);
  text_row(s.signed_by,
           facts.approver_name + " (" + (role_word != s.role_words.end() ? role_word->second : role) + ")");
  if (!approver_names.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < approver_names.size(); ++i) joined += (i ? ", " : "") + approver_names[i];
    text_row(s.also_approved_by, joined);
  }
  text_row(s.signed_at, annex_date_time(facts.signed_at));
  raw_row(s.fingerprint, facts.fingerprint);
  push_line(out, ")");
  push_line(out, "#v(10pt)");
  push_line(out, "== " + esc(s.verify_title));

  // The record is signed without its line feed; the signature is the armour that follows it (a
  // signature of the tag itself, after it, is not part of it). Replacement objects anyone may push
  // are never followed: every git command reads the objects as they are.
  std::string read_record;
  const std::string tag_word = shell_word_within(read_record, "t", release_tag, 40);
  read_record += "git --no-replace-objects cat-file tag " + tag_word +
                 " |\n"
                 "  sed '1,/^$/d' > message\n"
                 "head -n 1 message | tr -d '\\n' > record\n"
                 "sed -n '2,/^-----END SSH SIGNATURE-----$/p' message > release.sig";
  // The document as the release tag holds it, so an older release's copy verifies after a newer
  // release; the tag's name and the path are one word.
  std::string hash;
  const std::string object = std::string(release_tag) + ":" + std::string(file_path);
  const std::string object_word = shell_word_within(hash, "o", object, 34);
  hash += "git --no-replace-objects show " + object_word + " | shasum -a 256";
  // One printf per key, the principal being the key's fingerprint and the name a comment beside
  // it; each value built from pieces that fit a line, so that none wraps on the page.
  std::string verify = ": > allowed_signers\n";
  for (const AnnexSigner& signer : signers) {
    // A name is only shown, never run: one with a character that could end the comment line is
    // left out. The role stands after it in the reader's language, kept whole when a long name
    // is cut.
    const auto role_word = s.role_words.find(signer.role);
    const std::string role =
        signer.role.empty()
            ? ""
            : " (" +
                  (role_word != s.role_words.end() && is_shown_name(role_word->second) ? role_word->second
                                                                                       : signer.role) +
                  ")";
    const bool named = is_shown_name(signer.name);
    if (named || !role.empty()) {
      std::string comment = "#" + (named ? " " + signer.name : std::string());
      const std::size_t room = kCommandColumns - columns_of_text(role);
      if (columns_of_text(comment) > room) {
        while (!comment.empty() && columns_of_text(comment) > room - 1) {
          do comment.pop_back();
          while (!comment.empty() && (static_cast<unsigned char>(comment.back()) & 0xC0) == 0x80);
        }
        comment += "\u2026";
      }
      verify += comment + role + "\n";
    }
    verify += shell_assignment("p", annex_principal(signer.name, signer.fingerprint));
    verify += shell_assignment("k", signer.key);
    verify += "printf '%s %s\\n' \"$p\" \"$k\" >> allowed_signers\n";
  }
  verify += shell_assignment("i", annex_principal(facts.approver_name, facts.fingerprint));
  verify +=
      "ssh-keygen -Y verify -f allowed_signers -I \"$i\" -n pexa.release.v1 \\\n"
      "  -s release.sig < record";
  // The signed history of the two files up to the release, from where trust begins.
  std::string history;
  const std::string history_tag = shell_word_within(history, "t", release_tag, 26);
  if (!root_commit.empty()) {
    history += "r=" + std::string(root_commit) + "\n";
    history += "git --no-replace-objects merge-base --is-ancestor \"$r\" " + history_tag + " &&\n";
  }
  history +=
      "git --no-replace-objects -c gpg.format=ssh \\\n"
      "  -c gpg.ssh.allowedSignersFile=\"$PWD/allowed_signers\" \\\n"
      "  log --show-signature " +
      history_tag + " \\\n  -- .pexa-signers.json .pexa-company.json";
  const std::string commands[4] = {read_record, hash, verify, history};
  const std::string step4 = s.verify_step4.value_or("");
  const std::string* steps[4] = {&s.verify_step1, &s.verify_step2, &s.verify_step3, &step4};
  for (int n = 0; n < 4; ++n) {
    // A step and its command stay on one page, so no page's header or footer falls among them;
    // a command longer than a page (a long list of signers) may break, between whole lines.
    const auto lines = std::count(commands[n].begin(), commands[n].end(), '\n') + 1;
    push_line(out, std::string("#block(breakable: ") + (lines > kLinesOnAPage ? "true" : "false") +
                       ")[#text(size: 9.5pt)[" + std::to_string(n + 1) + ". " + esc(*steps[n]) + "]");
    push_line(out, "#raw(block: true, " + str_lit(commands[n]) + ")]");
  }
  push_line(out, "#v(8pt)");
  push_line(out, "#text(size: 8pt, fill: rgb(\"6b7280\"), style: \"italic\")[" + esc(s.rendered_note) + "]");
}

}  // namespace pexa
