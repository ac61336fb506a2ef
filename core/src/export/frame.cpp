#include "export/frame.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "export/markup.h"
#include "store/dates.h"

namespace pexa {
namespace {

constexpr const char* kLabelCell = "  text(size: 8.5pt, fill: rgb(\"6b7280\"))[";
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
           c == '_' || c == '/' || c == '-';
  });
}

std::string shell_word(std::string_view s) { return is_plain_word(s) ? std::string(s) : shell_quoted(s); }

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
    if (v.status == "retired") {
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

std::string annex_principal(std::string_view name, std::string_view fingerprint) {
  const bool usable =
      !name.empty() && name.front() != ' ' && name.back() != ' ' && name.front() != '#' &&
      std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '"' || c == ',' || c == '*' || c == '?' || c == '!' || c == '\\';
      });
  return usable ? std::string(name) : std::string(fingerprint);
}

void annex(std::string& out, const ExportStrings& s, const ReleaseFacts& facts,
           const std::vector<std::string>& approver_names, std::string_view release_tag,
           std::string_view file_name, const std::vector<AnnexSigner>& signers) {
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
  text_row(s.signed_by, facts.approver_name + " (" + facts.approver_role + ")");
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

  // A file name that begins with "-" would be read as an option.
  std::string file(file_name);
  if (!file.empty() && file.front() == '-') file = "./" + file;
  // The record is signed without its line feed; the signature is the armour that follows it (a
  // signature of the tag itself, after it, is not part of it).
  const std::string read_record = "git cat-file tag " + shell_word(release_tag) +
                                  " | sed '1,/^$/d' > message\n"
                                  "head -n 1 message | tr -d '\\n' > record\n"
                                  "sed -n '2,/^-----END SSH SIGNATURE-----$/p' message > release.sig";
  // One line per signer: the principal in double quotes, as allowed_signers takes a name with
  // blanks, and the key on a line of its own, so neither wraps on the page.
  std::string approver = annex_principal(facts.approver_name, facts.fingerprint);
  std::string allowed = "printf '%s %s\\n' > allowed_signers";
  for (const AnnexSigner& signer : signers) {
    const std::string principal = annex_principal(signer.name, signer.fingerprint);
    if (signer.fingerprint == facts.fingerprint) approver = principal;
    allowed += " \\\n  " + shell_quoted("\"" + principal + "\"") + " \\\n  " + shell_quoted(signer.key);
  }
  allowed += "\n";
  const std::string verify = allowed + "ssh-keygen -Y verify -f allowed_signers \\\n  -I " +
                             shell_quoted(approver) + " \\\n  -n pexa.release.v1 -s release.sig < record";
  const std::string history =
      "git -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=\"$PWD/allowed_signers\" \\\n"
      "  log --show-signature -- .pexa-signers.json .pexa-company.json";
  const std::string commands[4] = {read_record, "shasum -a 256 " + shell_word(file), verify, history};
  const std::string step4 = s.verify_step4.value_or("");
  const std::string* steps[4] = {&s.verify_step1, &s.verify_step2, &s.verify_step3, &step4};
  for (int n = 0; n < 4; ++n) {
    push_line(out, "#text(size: 9.5pt)[" + std::to_string(n + 1) + ". " + esc(*steps[n]) + "]");
    push_line(out, "#raw(block: true, " + str_lit(commands[n]) + ")");
  }
  push_line(out, "#v(8pt)");
  push_line(out, "#text(size: 8pt, fill: rgb(\"6b7280\"), style: \"italic\")[" + esc(s.rendered_note) + "]");
}

}  // namespace pexa
