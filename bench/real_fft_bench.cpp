// Speed of the real Fourier transforms and of the filter design at the sizes the acquisition
// engine interface uses: the 64-point forward transform of the peak set, the short reverse
// direct transform of the low-pass response (at most 10 points for an 18-coefficient mass filter)
// and whole mass (1..18) and time (1..8) filter designs. When FFTW is installed the same
// transforms run through it side by side, as a yardstick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "firmware/services/real_fft.h"
#include "firmware/services/smoothing_filters.h"

#ifdef BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<float> peakSignal(int n) {
  std::vector<float> s(n);
  for (int i = 0; i < n; i++) s[i] = static_cast<float>(std::exp(-std::pow((i - n / 2) / 3.0, 2) / 2));
  return s;
}

void BM_ComputeRealFFT_Forward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> input = peakSignal(n);
  std::vector<float> data(n);
  for (auto _ : state) {
    data = input;
    ComputeRealFFT(static_cast<uint16_t>(n), data.data(), 1);
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_ComputeRealFFT_Forward)->Arg(64)->Arg(256);

void BM_ComputeRealDFT_Reverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> input(n, 1.0f), data(n);
  input[n - 1] = 0.0f;
  for (auto _ : state) {
    data = input;
    ComputeRealDFT(static_cast<uint16_t>(n), data.data(), -1);
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_ComputeRealDFT_Reverse)->Arg(5)->Arg(10)->Arg(128);

void BM_ComputeFilterCoefficients(benchmark::State& state) {
  const uint16_t type = static_cast<uint16_t>(state.range(0));
  const uint16_t max = static_cast<uint16_t>(state.range(1));
  const float params[5] = {type == FILTER_LOW_PASS ? 0.1f : 4.0f, type == FILTER_LOW_PASS ? 0.6f : 3.0f,
                           1.03f, 0.9f, 0.0f};
  std::vector<float> c(max + 1);
  uint16_t count = 0;
  for (auto _ : state) {
    ComputeFilterCoefficients(type, params, 1, max, &count, c.data());
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_ComputeFilterCoefficients)
    ->Args({FILTER_LOW_PASS, 18})
    ->Args({FILTER_LOW_PASS, 8})
    ->Args({FILTER_GAUSSIAN, 18})
    ->Args({FILTER_SG_QUADRATIC, 18});

#ifdef BENCH_HAVE_FFTW
// The same amplitude spectrum through FFTW: a real-to-complex transform, then every bin's
// magnitude over n (the upper bins mirror the lower ones).
void BM_Fftw_Forward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> input = peakSignal(n);
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  std::vector<float> data(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);
    fftwf_execute(plan);
    for (int i = 0; i < n; i++) {
      const int k = i <= n / 2 ? i : n - i;
      data[i] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) / static_cast<float>(n);
    }
    benchmark::DoNotOptimize(data.data());
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_Fftw_Forward)->Arg(64)->Arg(256);

// The reverse transform of a symmetric spectrum: its 2n - 1 point sequence through FFTW, the
// real parts over the length.
void BM_Fftw_Reverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int length = 2 * n - 1;
  std::vector<float> input(n, 1.0f), data(n);
  input[n - 1] = 0.0f;
  float* in = fftwf_alloc_real(length);
  fftwf_complex* out = fftwf_alloc_complex(length / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in, out, FFTW_MEASURE);
  for (auto _ : state) {
    for (int i = 0; i < n; i++) in[i] = input[i];
    for (int i = 1; i < n; i++) in[n - 1 + i] = input[n - i];
    fftwf_execute(plan);
    for (int i = 0; i < n; i++) data[i] = out[i][0] / static_cast<float>(length);
    benchmark::DoNotOptimize(data.data());
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_Fftw_Reverse)->Arg(5)->Arg(10)->Arg(128);
#endif

}  // namespace

BENCHMARK_MAIN();
