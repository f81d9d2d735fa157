// Per-request cost of the app-scheme handler for the largest file of the compiled table and for the
// entry document (decode, UTF-8 pass, policy header), each next to a bare Brotli decode of the same
// stream into a buffer allocated up front. Run: build/bench_assets
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/app_scheme.hpp"

namespace {

// Compares the decoded `size`, not the compressed length. Ties go to the first entry, because
// max_element keeps the earlier element. An empty table gives nullptr, which both benchmarks turn
// into a skip.
const pelmar::EmbeddedAsset* largest_asset() {
    const auto assets = pelmar::EMBEDDED_ASSETS;
    const auto it = std::max_element(assets.begin(), assets.end(),
                                     [](const auto& a, const auto& b) { return a.size < b.size; });
    return it == assets.end() ? nullptr : &*it;
}

// Matches the exact path "/index.html". When no entry has that path, it returns nullptr, so the
// raw benchmark is skipped instead of decoding nothing.
const pelmar::EmbeddedAsset* entry_document() {
    const auto assets = pelmar::EMBEDDED_ASSETS;
    const auto it = std::find_if(assets.begin(), assets.end(),
                                 [](const auto& asset) { return asset.path == "/index.html"; });
    return it == assets.end() ? nullptr : &*it;
}

// The output buffer is allocated once, at the decoded size, before timing starts, so each
// iteration measures the Brotli decode alone.
void raw_brotli(benchmark::State& state, const pelmar::EmbeddedAsset* asset) {
    if (!asset) {
        state.SkipWithError("the compiled table lacks the file");
        return;
    }
    std::vector<uint8_t> out(asset->size);
    for (auto _ : state) {
        // Reset on every pass because the decoder reads `size` as the buffer's capacity and writes
        // the decoded length back into it.
        std::size_t size = out.size();
        BrotliDecoderDecompress(asset->brotli.size(),
                                reinterpret_cast<const uint8_t*>(asset->brotli.data()), &size,
                                out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded bytes, as the handler benchmark does, so the two throughputs compare
    // directly. For example, 1000 iterations of a 200000-byte file report 200 MB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * asset->size));
}

void handler_largest_asset(benchmark::State& state) {
    const pelmar::EmbeddedAsset* asset = largest_asset();
    if (!asset) {
        state.SkipWithError("the compiled table is empty");
        return;
    }
    // The URL is built once, outside the timed loop, so string concatenation is not part of the
    // per-request cost.
    const std::string url = std::string(pelmar::PAGE_ORIGIN) + std::string(asset->path);
    for (auto _ : state) {
        pelmar::platform::SchemeResponse response = pelmar::handle_app_scheme_request(url);
        benchmark::DoNotOptimize(response.body.data());
    }
    // The label shows compressed and decoded sizes, for example "/app.js, 40000 -> 200000 bytes".
    state.SetLabel(std::string(asset->path) + ", " + std::to_string(asset->brotli.size()) + " -> " +
                   std::to_string(asset->size) + " bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * asset->size));
}

void raw_brotli_largest_asset(benchmark::State& state) { raw_brotli(state, largest_asset()); }

// No byte count is set here, so this benchmark reports only time per request for the entry URL.
void handler_entry_document(benchmark::State& state) {
    for (auto _ : state) {
        pelmar::platform::SchemeResponse response =
            pelmar::handle_app_scheme_request(pelmar::ENTRY_URL);
        benchmark::DoNotOptimize(response.body.data());
    }
}

void raw_brotli_entry_document(benchmark::State& state) { raw_brotli(state, entry_document()); }

// All four report in microseconds so the handler and raw-decode pairs sit side by side on the same
// scale.
BENCHMARK(handler_largest_asset)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_brotli_largest_asset)->Unit(benchmark::kMicrosecond);
BENCHMARK(handler_entry_document)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_brotli_entry_document)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
