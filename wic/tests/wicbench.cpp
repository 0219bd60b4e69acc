// Timings of the WIC decoder under Wine, through the imaging factory as a
// program uses it (a benchmark, not a test: nothing here passes or fails).
//
//   wicbench.exe open FILE ROUNDS     open, take the frame, copy its pixels,
//                                     ROUNDS times: microseconds a round
//   wicbench.exe thumb FILE SIZE      the frame scaled to SIZE x SIZE by its
//                                     source transform
//   wicbench.exe scaler FILE SIZE     the same through WIC's own scaler
// Each prints its time and the process's peak memory (working set and
// committed bytes), which is why each run is a process of its own.
#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wic/source_transform.h"

namespace {

double Seconds() {
  LARGE_INTEGER now;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void PrintPeak() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::printf("  peak working set %.1f MiB, peak committed %.1f MiB\n",
                static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0,
                static_cast<double>(counters.PeakPagefileUsage) / 1048576.0);
  }
}

HRESULT OpenFrame(IWICImagingFactory* factory, const std::wstring& path, IWICBitmapDecoder** decoder,
                  IWICBitmapFrameDecode** frame) {
  HRESULT hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, decoder);
  if (SUCCEEDED(hr)) {
    hr = (*decoder)->GetFrame(0, frame);
  }
  return hr;
}

int Run(IWICImagingFactory* factory, const std::string& mode, const std::wstring& path, int count) {
  std::vector<BYTE> pixels;
  if (mode == "open") {
    const double start = Seconds();
    for (int i = 0; i < count; ++i) {
      IWICBitmapDecoder* decoder = nullptr;
      IWICBitmapFrameDecode* frame = nullptr;
      UINT w = 0;
      UINT h = 0;
      HRESULT hr = OpenFrame(factory, path, &decoder, &frame);
      if (SUCCEEDED(hr)) {
        frame->GetSize(&w, &h);
        const UINT stride = (3 * w + 3) & ~3u;
        pixels.resize(static_cast<std::size_t>(stride) * h);
        hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
      }
      if (frame != nullptr) frame->Release();
      if (decoder != nullptr) decoder->Release();
      if (FAILED(hr)) {
        std::printf("failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
      }
    }
    const double elapsed = Seconds() - start;
    std::printf("open: %d rounds, %.1f us a round\n", count, elapsed * 1e6 / count);
    PrintPeak();
    return 0;
  }
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  const double start = Seconds();
  HRESULT hr = OpenFrame(factory, path, &decoder, &frame);
  const UINT size = static_cast<UINT>(count);
  pixels.resize(static_cast<std::size_t>(3) * size * size);
  if (SUCCEEDED(hr) && mode == "thumb") {
    IWICBitmapSourceTransform* transform = nullptr;
    hr = frame->QueryInterface(wic::kIidSourceTransform, reinterpret_cast<void**>(&transform));
    if (SUCCEEDED(hr)) {
      WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
      hr = transform->CopyPixels(nullptr, size, size, &format, WICBitmapTransformRotate0, 3 * size,
                                 static_cast<UINT>(pixels.size()), pixels.data());
      transform->Release();
    }
  } else if (SUCCEEDED(hr) && mode == "scaler") {
    IWICBitmapScaler* scaler = nullptr;
    hr = factory->CreateBitmapScaler(&scaler);
    if (SUCCEEDED(hr)) {
      hr = scaler->Initialize(frame, size, size, WICBitmapInterpolationModeNearestNeighbor);
    }
    if (SUCCEEDED(hr)) {
      hr = scaler->CopyPixels(nullptr, 3 * size, static_cast<UINT>(pixels.size()), pixels.data());
    }
    if (scaler != nullptr) scaler->Release();
  }
  const double elapsed = Seconds() - start;
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (FAILED(hr)) {
    std::printf("failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::printf("%s: %ux%u in %.1f ms\n", mode.c_str(), size, size, elapsed * 1e3);
  PrintPeak();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: wicbench.exe open|thumb|scaler FILE N\n");
    return 2;
  }
  const std::string file = argv[2];
  const std::wstring path(file.begin(), file.end());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  int rc = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory)))) {
    rc = Run(factory, argv[1], path, std::atoi(argv[3]));
    factory->Release();
  }
  CoUninitialize();
  return rc;
}
