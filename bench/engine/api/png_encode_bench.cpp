// PNG encoding of a rendered 1920x1080 frame: imgSavePNG (recorded frames,
// screenshots) beside libpng's default settings in the same run, plus the candidate
// settings its choice was measured from. Counters: MPix/s, the file size in bytes and
// the size relative to libpng's defaults.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/image/image.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A frame as the renderer produces it: a lit sky gradient with a vignette, shaded
// spheres and panels with soft edges, and a little per-pixel noise (dithering, grain,
// temporal jitter), so the encoder sees realistic entropy rather than a flat colour.
const std::vector<uint8_t>& rendered_frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    uint32_t state = 0x12345678u;
    auto noise = [&state] {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      return static_cast<float>(state & 0xff) / 255.0f - 0.5f;
    };
    struct Sphere { float x, y, r, cr, cg, cb; };
    const Sphere spheres[] = {{420, 600, 230, 0.9f, 0.3f, 0.2f}, {1000, 520, 170, 0.2f, 0.7f, 0.3f},
                              {1480, 680, 300, 0.3f, 0.4f, 0.9f}, {760, 860, 90, 0.9f, 0.85f, 0.2f}};
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const float u = x / float(kWidth), v = y / float(kHeight);
        const float vignette = 1.0f - 0.45f * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
        float r = (0.25f + 0.45f * v) * vignette, g = (0.35f + 0.35f * v) * vignette, b = (0.7f - 0.3f * v) * vignette;
        if (v > 0.72f) {  // floor with a checker pattern fading into the distance
          const bool check = (int(u * 24 / (v + 0.2f)) + int(v * 40)) % 2;
          const float shade = check ? 0.55f : 0.35f;
          r = g = b = shade * vignette;
        }
        if (x > 1650 && x < 1860 && y > 90 && y < 400) {  // a panel with a horizontal gradient
          r = 0.1f + 0.6f * (x - 1650) / 210.0f, g = 0.15f, b = 0.3f;
        }
        for (const Sphere& s : spheres) {
          const float dx = (x - s.x) / s.r, dy = (y - s.y) / s.r, d2 = dx * dx + dy * dy;
          if (d2 >= 1.0f) continue;
          const float nz = std::sqrt(1.0f - d2);
          const float light = std::fmax(0.0f, -0.5f * dx - 0.6f * dy + 0.62f * nz);
          const float specular = std::pow(std::fmax(0.0f, nz * 0.9f - 0.35f * dx - 0.2f * dy), 40.0f);
          const float edge = std::fmin(1.0f, (1.0f - d2) * s.r * 0.5f);  // antialiased rim
          const float sr = s.cr * (0.15f + 0.85f * light) + specular, sg = s.cg * (0.15f + 0.85f * light) + specular,
                      sb = s.cb * (0.15f + 0.85f * light) + specular;
          r = r + (sr - r) * edge, g = g + (sg - g) * edge, b = b + (sb - b) * edge;
        }
        const float grain = 3.0f * noise();
        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
        auto to8 = [grain](float c) { return static_cast<uint8_t>(std::fmin(255.0f, std::fmax(0.0f, c * 255.0f + grain + 0.5f))); };
        p[0] = to8(r), p[1] = to8(g), p[2] = to8(b), p[3] = 255;
      }
    }
    return rgba;
  }();
  return frame;
}

// The other kind of frame a recording holds: title cards, fades, a user interface.
// Flat areas and hard edges, no noise. Only file sizes matter here: an encoder that
// cannot use runs pays for them on such frames.
const std::vector<uint8_t>& flat_frame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4, 0);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
        const bool card = x > 480 && x < 1440 && y > 380 && y < 700;
        const bool text = card && (x / 24 + y / 40) % 3 == 0 && y > 500 && y < 580;
        p[0] = text ? 250 : card ? 40 : 8, p[1] = text ? 250 : card ? 44 : 8, p[2] = text ? 240 : card ? 60 : 12;
        p[3] = 255;
      }
    return rgba;
  }();
  return frame;
}

// libpng writing the frame the same way imgSavePNG does (bottom row first, alpha
// dropped), into memory, with the given settings; -1 means libpng's default.
size_t encode_with(int level, int strategy, int filters, const std::vector<uint8_t>& rgba = rendered_frame()) {
  std::vector<uint8_t> out;
  out.reserve(8u << 20);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) png_set_compression_level(png, level);
  if (strategy >= 0) png_set_compression_strategy(png, strategy);
  if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t i = 0; i < kHeight; ++i) png_write_row(png, &rgba[size_t(kHeight - 1 - i) * kWidth * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

size_t default_size() {
  static const size_t size = encode_with(-1, -1, -1);
  return size;
}

void report(benchmark::State& state, size_t bytes) {
  state.counters["MPix/s"] =
      benchmark::Counter(double(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
  state.counters["size_vs_default"] = double(bytes) / double(default_size());
}

// Baseline: libpng's defaults (zlib level 6, adaptive choice among all five filters).
void BM_LibpngDefault(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes = encode_with(-1, -1, -1);
  report(state, bytes);
}
BENCHMARK(BM_LibpngDefault)->Unit(benchmark::kMillisecond);

// The real writer, file included.
void BM_ImgSavePNG(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "solvane_bench_frame.png").string();
  for (auto _ : state)
    if (!imgSavePNG(path, rendered_frame().data(), kWidth, kHeight)) state.SkipWithError("imgSavePNG failed");
  report(state, std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ImgSavePNG)->Unit(benchmark::kMillisecond);

// The candidates: zlib level, strategy (0 default, 3 run-length only), single filter.
void BM_Candidate(benchmark::State& state) {
  const int level = int(state.range(0)), strategy = int(state.range(1)), filter = int(state.range(2));
  size_t bytes = 0;
  for (auto _ : state) bytes = encode_with(level, strategy, filter);
  report(state, bytes);
}
BENCHMARK(BM_Candidate)
    ->ArgNames({"level", "strategy", "filter"})
    ->ArgsProduct({{1}, {Z_DEFAULT_STRATEGY, Z_RLE, Z_HUFFMAN_ONLY},
                   {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}})
    ->Unit(benchmark::kMillisecond);

// Sizes on the flat frame: libpng's defaults beside the single-filter candidates.
void BM_FlatFrame(benchmark::State& state) {
  const int strategy = int(state.range(0)), filter = int(state.range(1));
  size_t bytes = 0;
  for (auto _ : state) bytes = encode_with(strategy < 0 ? -1 : 1, strategy, filter, flat_frame());
  state.counters["bytes"] = double(bytes);
  state.counters["size_vs_default"] = double(bytes) / double(encode_with(-1, -1, -1, flat_frame()));
}
BENCHMARK(BM_FlatFrame)
    ->ArgNames({"strategy", "filter"})
    ->Args({-1, -1})
    ->ArgsProduct({{Z_RLE, Z_HUFFMAN_ONLY}, {PNG_FILTER_SUB, PNG_FILTER_AVG}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
