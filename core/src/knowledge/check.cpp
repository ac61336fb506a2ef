/*
 * Checks the compiled-in knowledge data: the clause and requirement model, then the node texts of
 * five languages. `kNodePlan` is the yardstick for the files, fixing their order, names, ids,
 * clauses and examples. `check_nodes` hands each file to a `NodeChecker` and carries the last
 * accepted place from file to file within a language, then counts how often each clause is
 * covered. Each check returns the first defect as a text and `nullopt` when it finds none, so
 * later defects appear once the earlier ones are gone.
 */
#include "knowledge/check.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "knowledge/model.h"
#include "knowledge/nodes.h"
#include "store/document.h"
#include "store/markdown.h"

namespace pexa::knowledge {

// A row's position plus one is the two-digit place in the file name: the seventh row belongs to
// "07-roles-and-responsibilities.md". Inserting or moving a row therefore renames files in each
// language. Clauses are separated by a comma and one space, as `split_list` expects, and the final
// flag asks for a second worked example for services.
const std::array<NodePlan, 30> kNodePlan = {{
    {"organizational-context", "The company and its environment", "4.1", true},
    {"interested-parties", "Interested parties", "4.2", false},
    {"qms-scope", "The scope", "4.3", false},
    {"qms-and-processes", "The QMS and its processes", "4.4", false},
    {"leadership-and-commitment", "Leadership and commitment", "5.1, 5.1.1, 5.1.2", false},
    {"quality-policy", "The quality policy", "5.2, 5.2.1, 5.2.2", false},
    {"roles-and-responsibilities", "Roles, responsibilities and authorities", "5.3", false},
    {"risks-and-opportunities", "Risks and opportunities", "6.1", true},
    {"quality-objectives", "The quality objectives", "6.2", false},
    {"planning-of-changes", "Planning of changes", "6.3", false},
    {"resources", "Resources", "7.1, 7.1.1, 7.1.2, 7.1.3, 7.1.4", false},
    {"monitoring-and-measuring-resources", "Monitoring and measuring resources", "7.1.5, 7.1.5.1, 7.1.5.2",
     false},
    {"organizational-knowledge", "Organizational knowledge", "7.1.6", false},
    {"competence", "Competence", "7.2", false},
    {"awareness", "Awareness", "7.3", false},
    {"communication", "Communication", "7.4", false},
    {"documented-information", "Documented information", "7.5, 7.5.1, 7.5.2, 7.5.3", false},
    {"operational-planning", "Operational planning and control", "8.1", false},
    {"customer-requirements", "Customer requirements and order review", "8.2, 8.2.1, 8.2.2, 8.2.3, 8.2.4",
     true},
    {"design-and-development", "Design and development of products and services",
     "8.3, 8.3.1, 8.3.2, 8.3.3, 8.3.4, 8.3.5, 8.3.6", true},
    {"external-providers", "External providers", "8.4, 8.4.1, 8.4.2, 8.4.3", true},
    {"production-and-service", "Production and service provision",
     "8.5, 8.5.1, 8.5.2, 8.5.3, 8.5.4, 8.5.5, 8.5.6", true},
    {"release-of-products", "Release of products and services", "8.6", true},
    {"nonconforming-outputs", "Control of nonconforming outputs", "8.7", true},
    {"monitoring-and-measurement", "Monitoring, measurement, analysis and evaluation",
     "9.1, 9.1.1, 9.1.2, 9.1.3", false},
    {"internal-audit", "The internal audit", "9.2", false},
    {"management-review", "Management review", "9.3, 9.3.1, 9.3.2, 9.3.3", false},
    {"improvement-general", "The improvement mindset", "10.1", false},
    {"nonconformity-and-corrective-action", "Nonconformity and corrective action", "10.2", false},
    {"continual-improvement", "Continual improvement", "10.3", false},
}};

namespace {

// Both limits are inclusive and count bytes, so an "ä" in UTF-8 counts twice. The defect text in
// `check` repeats the numbers and has to change with them.
constexpr std::size_t kMinBytes = 6144;
constexpr std::size_t kMaxBytes = 11000;
// The languages in which the model must carry its own titles and summaries; English is not asked
// for.
constexpr std::array<std::string_view, 4> kLanguages = {"de", "fr", "it", "es"};

// Cuts only at a comma followed by a space: "7.5, 7.5.1" gives two items, while "7.5,7.5.1" stays
// one and is later refused as a clause number. An empty list gives no items.
std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    out.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
  return out;
}

// A final line feed adds no empty line, but blank lines in between are kept. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "4", "7.1.5.1": decimal numbers joined by ".".
bool is_clause_number(std::string_view s) {
  if (s.empty() || !is_digit(s.front()) || !is_digit(s.back())) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Reading `s[i + 1]` stays in range because the last character is known to be a digit, so a
    // dot always has a successor. This refuses "7..1".
    if (s[i] == '.' && s[i + 1] == '.') return false;
    if (!is_digit(s[i]) && s[i] != '.') return false;
  }
  return true;
}

// Every "(…)" made only of digits, dots, commas and spaces is a clause citation: its numbers, in order.
std::vector<std::string> cited_clauses(std::string_view body) {
  std::vector<std::string> out;
  // Continues just after the last "(" and not after its ")", so the inner pair of "(see (7.5))" is
  // still found.
  for (std::size_t open = body.find('('); open != std::string_view::npos; open = body.find('(', open + 1)) {
    const std::size_t close = body.find(')', open + 1);
    // With no ")" after this point, no later "(" can be closed either.
    if (close == std::string_view::npos) break;
    const std::string_view inner = body.substr(open + 1, close - open - 1);
    // Skips ordinary remarks such as "(see 7.5)". A bare number such as "(2015)" does count as a
    // citation.
    if (inner.empty() || !is_digit(inner.front())) continue;
    if (!std::all_of(inner.begin(), inner.end(),
                     [](char c) { return is_digit(c) || c == '.' || c == ',' || c == ' '; }))
      continue;
    for (std::string& item : split_list(inner)) out.push_back(std::move(item));
  }
  return out;
}

// Raw HTML in a body is rendered as escaped text; a tag shows as "&lt;" before a letter, "/", "!" or "?".
bool holds_raw_html(std::string_view html) {
  // "&lt;br" counts as a tag, while "&lt; 5" and "&lt;3" are plain comparisons. The step of 4 is
  // the length of "&lt;".
  for (std::size_t at = html.find("&lt;"); at != std::string_view::npos; at = html.find("&lt;", at + 4)) {
    if (at + 4 >= html.size()) break;
    const char c = html[at + 4];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?') return true;
  }
  return false;
}

// Checks one file of one language. It keeps references to the model and the file, so both must
// outlive it; `where_` is the prefix that names the file in its defects.
class NodeChecker {
 public:
  NodeChecker(const ClauseModel& model, std::string_view lang, const NodeText& file)
      : model_(model),
        lang_(lang),
        file_(file),
        where_("knowledge file " + std::string(lang) + "/" + std::string(file.name) + ": ") {}

  // The plan row the file sits at, or the defect.
  std::optional<std::string> check(std::size_t& plan_index) {
    // The later checks need a parsed node, so the parser's own defect is returned first.
    NodeParse parsed = parse_checked(file_.text);
    if (!parsed.node) return parsed.defect;
    const KnowledgeNode& node = *parsed.node;
    if (file_.text.size() < kMinBytes || file_.text.size() > kMaxBytes)
      return where_ + std::to_string(file_.text.size()) + " bytes, not within 6144 to 11000";
    // The head and marker checks compare whole lines, and a carriage return left at a line's end
    // would make them fail with a misleading reason.
    if (file_.text.find('\r') != std::string_view::npos)
      return where_ + "carriage return (use line feeds only)";

    const std::string_view name = file_.name;
    // The length is tested first so that the three characters can be read.
    if (name.size() < 3 || !is_digit(name[0]) || !is_digit(name[1]) || name[2] != '-')
      return where_ + "the name must begin with its two-digit place and \"-\"";
    const std::size_t place =
        static_cast<std::size_t>(name[0] - '0') * 10 + static_cast<std::size_t>(name[1] - '0');
    // "00" and "31" are refused here, which keeps the index into the plan in range.
    if (place < 1 || place > kNodePlan.size())
      return where_ + "no node has the place " + std::string(name.substr(0, 2));
    const NodePlan& plan = kNodePlan[place - 1];
    // Takes over the digits and the dash from the actual name, so a mismatch can only lie in the
    // id or the ending.
    const std::string expected_name = std::string(name.substr(0, 3)) + std::string(plan.id) + ".md";
    if (name != expected_name)
      return where_ + "the node at place " + std::string(name.substr(0, 2)) + " is " + std::string(plan.id) +
             ": name the file " + expected_name;
    if (node.id != plan.id) return where_ + "id is " + node.id + ", expected " + std::string(plan.id);
    // `plan_index` holds the last accepted place of this language, 0 at the start. Places must
    // strictly rise, which also refuses the same node twice; gaps are allowed here, so 03 may
    // follow 01.
    if (place <= plan_index) return where_ + "out of table order";
    plan_index = place;
    // The plan fixes titles only for English; other languages choose their own wording.
    if (lang_ == "en" && node.title != plan.english_title)
      return where_ + "the English title is \"" + std::string(plan.english_title) + "\"";

    const std::vector<std::string> clauses = split_list(plan.clauses);
    // Compares the lists item by item, so a different order is a defect as well.
    if (node.clauses != clauses) return where_ + "editions must list exactly " + std::string(plan.clauses);
    if (auto d = check_head(node, clauses)) return d;
    if (auto d = check_markers()) return d;
    if (auto d = check_examples(node, plan)) return d;
    for (const KnowledgeSection& s : node.sections) {
      for (const std::string& cited : cited_clauses(s.body)) {
        // The form is tested as well as the lookup, so an item like "7.5,7.5.1" is reported
        // instead of being passed over.
        if (!is_clause_number(cited) || model_.find(cited) == nullptr)
          return where_ + "section " + s.key + " cites (" + cited + "), which is no clause of the model";
      }
      // Looks at the rendered HTML and not at the Markdown, so a link or image is found whichever
      // syntax produced it.
      const std::string html = render_markdown(s.body);
      if (html.find("<a ") != std::string::npos || html.find("<a>") != std::string::npos)
        return where_ + "section " + s.key + " holds a link";
      if (html.find("<img") != std::string::npos) return where_ + "section " + s.key + " holds an image";
      if (holds_raw_html(html)) return where_ + "section " + s.key + " holds raw HTML";
    }
    return std::nullopt;
  }

 private:
  // The parser has already accepted the head; this pins down its exact spelling, so that files do
  // not differ in quoting, spacing or extra lines. Only the text of the title is free. It relies
  // on the earlier parse, since it uses the split without testing it.
  std::optional<std::string> check_head(const KnowledgeNode& node,
                                        const std::vector<std::string>& clauses) const {
    const std::optional<Frontmatter> parts = split_frontmatter(file_.text);
    std::string list;
    // Clauses 7.5 and 7.5.1 become "7.5", "7.5.1", each in quotes, as the editions line must show
    // them.
    for (const std::string& c : clauses) list += (list.empty() ? "\"" : ", \"") + c + "\"";
    const std::vector<std::string_view> lines = lines_of(parts->head);
    // The line count is compared first, so the four lines exist when they are read.
    if (lines.size() != 4 || lines[0] != "id: " + node.id || !lines[1].starts_with("title: ") ||
        lines[2] != "editions:" || lines[3] != "  " + std::string(kEdition) + ": [" + list + "]")
      return where_ + "the head must be the lines id, title, editions and \"  " + std::string(kEdition) +
             ": [" + list + "]\"";
    return std::nullopt;
  }

  // Rebuilds each marker from its parsed key and profile and compares it with the line, which
  // refuses any other spacing that `read_marker` accepts. Lines that are no marker are skipped.
  std::optional<std::string> check_markers() const {
    const std::optional<Frontmatter> parts = split_frontmatter(file_.text);
    for (std::string_view line : lines_of(parts->body)) {
      const std::optional<Marker> m = read_marker(line);
      if (!m) continue;
      const std::string plain = "<!-- pexa:" + m->key + " -->";
      const std::string with_profile = "<!-- pexa:" + m->key + " profile=" + m->profile.value_or("") + " -->";
      // Needs its own test, because a line with an empty profile can equal the text rebuilt from
      // it.
      if (m->profile && m->profile->empty())
        return where_ + "marker \"" + std::string(line) + "\" has an empty profile";
      if (line != (m->profile ? with_profile : plain))
        return where_ + "marker \"" + std::string(line) + "\" is not written \"" +
               (m->profile ? with_profile : plain) + "\"";
    }
    return std::nullopt;
  }

  // Collects the worked examples in file order and refuses a profile on any other section. The
  // pointers refer into `node`, which outlives them.
  std::optional<std::string> check_examples(const KnowledgeNode& node, const NodePlan& plan) const {
    std::vector<const KnowledgeSection*> examples;
    for (const KnowledgeSection& s : node.sections) {
      if (s.key == "worked_example") {
        examples.push_back(&s);
      } else if (s.profile) {
        return where_ + "section " + s.key + " carries a profile";
      }
    }
    // The size is tested first, so the second example is read only when there is one. Order
    // matters: the general example comes first, the service one second.
    const bool shape = plan.service_example ? examples.size() == 2 && !examples[0]->profile &&
                                                  examples[1]->profile == "service"
                                            : examples.size() == 1 && !examples[0]->profile;
    if (!shape)
      return where_ + (plan.service_example
                           ? "needs two worked_example sections, the second with profile=service"
                           : "needs one worked_example section without a profile");
    return std::nullopt;
  }

  const ClauseModel& model_;
  std::string_view lang_;
  const NodeText& file_;
  std::string where_;
};

}  // namespace

// Reads the same text twice, once for the clauses and once for the requirements, and checks the
// clauses first because the requirements refer to them.
std::optional<std::string> check_model(std::string_view model_text) {
  const std::optional<ClauseModel> clauses = read_clause_model(model_text);
  if (!clauses) return std::string(kClauseModelDefect);
  const std::optional<RequirementModel> requirements = read_requirement_model(model_text);
  if (!requirements) return std::string(kRequirementModelDefect);
  // This count and the one for requirements are fixed, so a lost or added entry is noticed; a
  // wanted change to the model must adjust them, along with the message.
  if (clauses->clauses.size() != 75)
    return "the model holds " + std::to_string(clauses->clauses.size()) + " clauses, not 75";
  if (requirements->requirements.size() != 19)
    return "the model holds " + std::to_string(requirements->requirements.size()) + " requirements, not 19";
  std::set<std::string> seen;
  for (const ClauseEntry& c : clauses->clauses) {
    // `insert` reports false for a number already in the set, so one condition refuses both
    // malformed and repeated clauses.
    if (!is_clause_number(c.clause) || !seen.insert(c.clause).second)
      return "clause " + c.clause + " is not a new clause number";
    for (std::string_view lang : kLanguages) {
      auto it = c.titles.find(lang);
      // An empty title is treated like a missing one.
      if (it == c.titles.end() || it->second.empty())
        return "clause " + c.clause + " has no title in " + std::string(lang);
    }
  }
  for (const Requirement& r : requirements->requirements) {
    if (clauses->find(r.clause) == nullptr) return "requirement " + r.clause + " is no clause of the model";
    if (r.kind != "document" && r.kind != "record")
      return "requirement " + r.clause + " has the kind " + r.kind;
    for (std::string_view lang : kLanguages) {
      auto t = r.titles.find(lang);
      auto s = r.summaries.find(lang);
      if (t == r.titles.end() || t->second.empty() || s == r.summaries.end() || s->second.empty())
        return "requirement " + r.clause + " lacks its title or summary in " + std::string(lang);
    }
  }
  return std::nullopt;
}

// `complete` names the languages that must have all nodes. Files of the others are still checked
// one by one, but missing ones are accepted.
std::optional<std::string> check_nodes(const NodeSet& set, std::span<const std::string_view> complete) {
  const ClauseModel model = clause_model();
  const std::pair<std::string_view, std::span<const NodeText>> blocks[] = {
      {"en", set.en}, {"de", set.de}, {"fr", set.fr}, {"it", set.it}, {"es", set.es}};
  for (const auto& [lang, block] : blocks) {
    // Starts anew for each language, as order and coverage are judged within one block.
    std::size_t plan_index = 0;
    std::map<std::string, int> listed;
    for (const NodeText& file : block) {
      if (auto d = NodeChecker(model, lang, file).check(plan_index)) return d;
      // After a passed check `plan_index` is the file's place, at least 1, so subtracting one
      // gives its row.
      for (const std::string& c : split_list(kNodePlan[plan_index - 1].clauses)) ++listed[c];
    }
    if (std::find(complete.begin(), complete.end(), lang) == complete.end()) continue;
    // Since places strictly rise and lie between 1 and 30, a block of 30 files holds each node
    // exactly once.
    if (block.size() != kNodePlan.size())
      return "knowledge block " + std::string(lang) + " holds " + std::to_string(block.size()) +
             " of 30 nodes";
    for (const ClauseEntry& c : model.clauses) {
      // A number without a dot, such as "7", is a chapter and must not be listed by a node; "7.1"
      // must be listed exactly once.
      const bool chapter = c.clause.find('.') == std::string::npos;
      // A clause no file listed is created here with the count 0, so it is reported as listed 0
      // times.
      if (listed[c.clause] != (chapter ? 0 : 1))
        return "knowledge block " + std::string(lang) + " lists clause " + c.clause + " " +
               std::to_string(listed[c.clause]) + " times";
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_compiled_in() {
  // The model goes first because the nodes are measured against it; a defect there would otherwise
  // show up as a false defect in a file.
  if (auto d = check_model(data::model_text())) return d;
  return check_nodes(data::nodes(), data::complete_languages());
}

}  // namespace pexa::knowledge
