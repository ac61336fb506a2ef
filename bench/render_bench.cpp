// Rendering time of wide tables against a plain paragraph of the same size: a table of N
// columns (header, delimiter row, one data row; 6 bytes per column) and a paragraph of as many
// bytes. "ratio" is the table's time over the paragraph's; it stays flat as N grows when the
// renderer's work is linear in the input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "store/markdown.h"

namespace {

std::string wide_table(int columns) {
  std::string head, delimiter, row;
  for (int i = 0; i < columns; ++i) {
    head += "|h";
    delimiter += "|-";
    row += "|c";
  }
  return head + "|\n" + delimiter + "|\n" + row + "|\n";
}

std::string paragraph(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "word ";
  text.resize(bytes);
  return text + "\n";
}

double seconds_of(const std::string& markdown) {
  auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(pexa::render_markdown(markdown));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WideTableAgainstParagraph(benchmark::State& state) {
  const std::string table = wide_table(static_cast<int>(state.range(0)));
  const std::string text = paragraph(table.size());
  double table_time = 0, text_time = 0;
  for (auto _ : state) {
    table_time += seconds_of(table);
    text_time += seconds_of(text);
  }
  state.counters["bytes"] = static_cast<double>(table.size());
  state.counters["table_ms"] = table_time * 1000 / static_cast<double>(state.iterations());
  state.counters["paragraph_ms"] = text_time * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = table_time / text_time;
}
BENCHMARK(BM_WideTableAgainstParagraph)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

// A narrow table whose one data row holds N cells: only the header's columns are kept.
void BM_NarrowTableWideRow(benchmark::State& state) {
  std::string table = "| a | b |\n|---|---|\n";
  for (int i = 0; i < state.range(0); ++i) table += "|c";
  table += "|\n";
  for (auto _ : state) benchmark::DoNotOptimize(pexa::render_markdown(table));
  state.counters["bytes"] = static_cast<double>(table.size());
}
// A header of N cells over a delimiter row of two.
void BM_WideHeaderNarrowDelimiter(benchmark::State& state) {
  std::string table;
  for (int i = 0; i < state.range(0); ++i) table += "|h";
  table += "|\n|---|---|\n";
  for (auto _ : state) benchmark::DoNotOptimize(pexa::render_markdown(table));
  state.counters["bytes"] = static_cast<double>(table.size());
}
BENCHMARK(BM_WideHeaderNarrowDelimiter)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_NarrowTableWideRow)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);

// A table at the column limit with many data rows: its time must grow with the rows, not faster.
void BM_TableAtTheLimitByRows(benchmark::State& state) {
  const int columns = static_cast<int>(pexa::kMaxTableColumns);
  std::string table = wide_table(columns);
  const std::string row = table.substr(table.rfind('\n', table.size() - 2) + 1);
  for (int i = 1; i < state.range(0); ++i) table += row;
  for (auto _ : state) benchmark::DoNotOptimize(pexa::render_markdown(table));
  state.counters["bytes"] = static_cast<double>(table.size());
}
BENCHMARK(BM_TableAtTheLimitByRows)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A table at the column limit still renders as a table; its time against the same paragraph.
BENCHMARK(BM_WideTableAgainstParagraph)
    ->Arg(static_cast<int>(pexa::kMaxTableColumns))
    ->Unit(benchmark::kMillisecond);

}  // namespace
