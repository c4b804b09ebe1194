// A 5 KB Markdown entry body (headings, emphasis, internal and media links, lists, a task
// list, a table, code, a footnote) rendered to HTML 10,000 times, and its plain text.
#include <benchmark/benchmark.h>

#include <string>

#include "pelmo_proyectar/markdown.hpp"

namespace {

// Builds one Markdown body and times two steps on it: a_html turns it into HTML, and plano turns
// that HTML into plain text. The body is whole copies of one section between a title and a
// footnote definition.
std::string cuerpo_de_5k() {
  const std::string seccion =
      "## A section about *things*\n\n"
      "Some **bold** text, some _emphasis_, `inline code` and a [link](@post/hello#top) to "
      "another entry, plus an [outside link](https://example.org/a?b=c&d=e \"Title\").\n"
      "A second line of the same paragraph with ~~struck~~ words and a note[^n].\n\n"
      "![A picture](media/photos/one.jpg)\n\n"
      "- first item with [a link](/about/)\n- second item\n  - nested item\n"
      "- [x] a done task\n- [ ] an open task\n\n"
      "| name | qty | price |\n|:-----|:---:|------:|\n| apple | 3 | 1.20 |\n| pear | 10 | 0.80 |\n\n"
      "> A quote that spans\n> two lines.\n\n"
      "```cpp\nint main() { return 0; }\n```\n\n";
  // The title takes 22 bytes and a section 567, so eight sections fit (22 + 8 * 567 = 4558) and a
  // ninth would pass 5000.
  std::string md = "# Title of the entry\n\n";
  while (md.size() + seccion.size() <= 5000) md += seccion;
  // Added after the size test, outside the 5000 limit; this one definition serves the [^n]
  // reference in every section.
  md += "[^n]: The footnote text.\n";
  return md;
}

// Compares the whole target, so "@post/hello#top" matches only if the caller has cut off the
// fragment first.
std::optional<std::string> resolver(std::string_view objetivo) {
  if (objetivo == "@post/hello") return std::string("/posts/hello/");
  return std::nullopt;
}

void BM_MarkdownAHtml(benchmark::State& state) {
  const std::string md = cuerpo_de_5k();
  // Converted once here, so that building the Resolver is not timed.
  const pelmo_proyectar::markdown::Resolver r = resolver;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pelmo_proyectar::markdown::a_html(md, false, r));
  }
  // Throughput counts Markdown read, not HTML written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
  state.counters["body_bytes"] = static_cast<double>(md.size());
}
BENCHMARK(BM_MarkdownAHtml)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_MarkdownPlano(benchmark::State& state) {
  // Rendered before the loop, so only plano is timed.
  const std::string html = pelmo_proyectar::markdown::a_html(cuerpo_de_5k(), false, resolver);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pelmo_proyectar::markdown::plano(html, 240));
  }
}
BENCHMARK(BM_MarkdownPlano)->Iterations(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
