// The head reader on hostile heads: the scan of 1,000 documents plus 100 whose heads hold
// 100,000 distinct keys each (965 KB, under the 1 MB limit) against the same scan of the 1,000
// alone, both from the work tree and as released on "main"; and the time to read one head as
// its key count grows from 1,000 to 100,000, flat keys (refused past the key limit) and keys
// nested under one foreign key (read through, never kept). Prints the figures and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "company_repo.h"
#include "store/document.h"
#include "store/repository.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;

namespace {

double best_ms(int rounds, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

std::string keys_head(int keys, bool nested, int number = 900) {
  std::string head = "---\ndoc_id: POL-" + std::to_string(number) + "\ntitle: Many keys\n";
  if (nested) head += "foreign:\n";
  char line[48];
  for (int i = 0; i < keys; ++i) {
    // Nested keys stand without values so 100,000 of them still fit in the 1 MB limit.
    if (nested)
      std::snprintf(line, sizeof line, "  k%05x:\n", static_cast<unsigned>(i));
    else
      std::snprintf(line, sizeof line, "k%05x: v\n", static_cast<unsigned>(i));
    head += line;
  }
  return head + "---\nBody.\n";
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / "pexa-head-bench";
  fs::remove_all(base);
  const fs::path good = base / "good";
  const fs::path mixed = base / "mixed";
  pexa::bench::write_company_repo(good, 1000);
  pexa::bench::write_company_repo(mixed, 1000);
  // Each file its own blob, as a hostile colleague would commit them.
  std::size_t hostile_bytes = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string hostile = keys_head(100000, false, 9000 + i);
    hostile_bytes = hostile.size();
    std::ofstream(mixed / ("HOSTILE-" + std::to_string(i) + ".md"), std::ios::binary) << hostile;
  }
  run("git -C '" + mixed.string() + "' add -A && git -C '" + mixed.string() +
      "' -c user.name=b -c user.email=b@b commit -qm hostile");

  std::size_t seen = 0;
  const double good_tree =
      best_ms(5, [&] { seen = pexa::scan_documents(pexa::OpenedRepository(good)).size(); });
  const std::size_t good_count = seen;
  const double mixed_tree =
      best_ms(5, [&] { seen = pexa::scan_documents(pexa::OpenedRepository(mixed)).size(); });
  const std::size_t mixed_count = seen;
  const double good_main = best_ms(5, [&] { pexa::scan_documents_released(pexa::OpenedRepository(good)); });
  const double mixed_main = best_ms(5, [&] { pexa::scan_documents_released(pexa::OpenedRepository(mixed)); });
  std::printf("hostile file: %zu bytes, 100,000 keys\n", hostile_bytes);
  std::printf("work-tree scan: 1,000 good %.1f ms (%zu listed), +100 hostile %.1f ms (%zu listed): %.2fx\n",
              good_tree, good_count, mixed_tree, mixed_count, mixed_tree / good_tree);
  // The least any reader of the released files must do: git reading every Markdown blob of "main".
  auto git_reads = [](const fs::path& root) {
    return "git -C '" + root.string() + "' ls-tree -r main | awk '$4 ~ /\\.md$/ {print $3}' | git -C '" +
           root.string() + "' cat-file --batch > /dev/null";
  };
  const double good_git = best_ms(5, [&] { run(git_reads(good)); });
  const double mixed_git = best_ms(5, [&] { run(git_reads(mixed)); });
  std::printf("released scan:  1,000 good %.1f ms, +100 hostile %.1f ms: %.2fx\n", good_main, mixed_main,
              mixed_main / good_main);
  std::printf("git reading the same blobs: 1,000 good %.1f ms, +100 hostile %.1f ms: %.2fx\n", good_git,
              mixed_git, mixed_git / good_git);

  std::printf("one head by key count (ms):      flat      nested\n");
  double first_flat = 0, first_nested = 0;
  for (int keys : {1000, 10000, 25000, 50000, 100000}) {
    const std::string flat = keys_head(keys, false);
    const std::string nested = keys_head(keys, true);
    const double f = best_ms(5, [&] { (void)pexa::meta_from_content(flat); });
    const double n = best_ms(5, [&] { (void)pexa::meta_from_content(nested); });
    if (keys == 1000) first_flat = f, first_nested = n;
    std::printf("  %6d keys                 %8.3f  %8.3f   (x%.1f, x%.1f of 1,000 keys)\n", keys, f, n,
                f / first_flat, n / first_nested);
  }
  fs::remove_all(base);
  return 0;
}
