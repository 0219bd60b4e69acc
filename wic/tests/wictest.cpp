// The WIC decoder checked from outside, as a WIC program uses it: through
// COM alone, the imaging factory and the decoder's class, never the DLL's
// code. Run under Wine after the decoder has been registered (or before, or
// after its removal):
//
//   wictest.exe full FIXTURE_DIR EXPECT_DIR     every check below
//   wictest.exe registered FIXTURE_DIR EXPECT_DIR
//                                    every sample decodes through the factory
//   wictest.exe unregistered FIXTURE_DIR EXPECT_DIR
//                                    the factory finds no decoder for them
//
// FIXTURE_DIR is what make_fixtures wrote (NAME.ebm and, for those the
// native build decodes, NAME.out: the header block and the bottom-up
// pixel block of the native module); EXPECT_DIR is what make_wic_expected
// wrote (the core's refusal of each emblem, its sampled decodes, the
// hostile sources). Ends with "N passed, N failed".
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wic/ids.h"
#include "wic/source_transform.h"
#include "wic/tests/test_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- counting

volatile LONG g_passed = 0;
// The exit code of the full run rests on this count: main returns 0 only while it is zero.
volatile LONG g_failed = 0;
// Counts each failure, shown or not, so that only the first 60 are printed. The totals still
// include the rest.
volatile LONG g_shown = 0;

// Counts one result and hands it back, so a caller can stop when later steps depend on it. The
// counters are interlocked because checks also run on the thread of DecodeInSta. The text is built
// by the caller even when the check passes.
bool Check(bool ok, const std::string& what) {
  if (ok) {
    InterlockedIncrement(&g_passed);
  } else {
    InterlockedIncrement(&g_failed);
    if (InterlockedIncrement(&g_shown) <= 60) {
      std::printf("FAIL %s\n", what.c_str());
      // Flushed at once so that the message is not lost in the buffer if a later check brings the
      // process down.
      std::fflush(stdout);
    }
  }
  return ok;
}

// The longest text is ten characters and a terminator, such as 0x80004005 for E_FAIL, so 16 bytes
// are enough.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Compares for the exact code, not just success or failure: S_FALSE where S_OK is wanted counts as
// a failure.
bool CheckHr(HRESULT got, HRESULT want, const std::string& what) {
  return Check(got == want, what + ": " + Hex(got) + ", expected " + Hex(want));
}

// Owns one COM reference and releases it at the end of the scope. It can't be copied, because a
// copy would release the same reference twice. The bare pointer p is lent to calls without an
// AddRef, so it is good only as long as the holder lives.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p != nullptr) {
      p->Release();
      p = nullptr;
    }
  }
  // For out parameters: lets go of the held object first, so one holder can take several results
  // in turn without a leak. The old object is gone even if the call that follows fails, and p is
  // then null unless that call sets it.
  T** out() {
    reset();
    return &p;
  }
  // The same for QueryInterface, CoCreateInstance and others that take void**. The caller must ask
  // for the interface that matches T, since the cast checks nothing.
  void** voids() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return p; }
};

// ---------------------------------------------------------------- the data

Bytes ReadFile(const std::string& path) {
  // A file that can't be opened gives an empty vector, just like an empty file. The callers find
  // out through a size test or a failed comparison.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widens one char at a time, which is right for ASCII paths. The slashes are turned because
// LoadData joins its paths with "/", and the Windows calls get backslashes.
std::wstring Wide(const std::string& text) {
  std::wstring out(text.begin(), text.end());
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

// One "emblem" line of expected.txt. The pixels stay empty for a refused or a huge emblem, so code
// that compares them must first look at kind and IsHuge.
struct Emblem {
  std::string name;
  std::string path;  // the .ebm file
  std::string kind;  // the core's refusal, "none"
  int width = 0;
  int height = 0;
  Bytes pixels;      // kind none and not huge: BGR, top row first, 3 x width a row
};

// One size at which the core sampled an emblem. The name is that of the emblem, and the same
// emblem may appear with several sizes.
struct Sample {
  std::string name;
  int width;
  int height;
  Bytes pixels;  // BGR, top row first, 3 x width a row
};

// A rectangle of a picture in full-size coordinates, with the pixels the core gives for it, rows
// packed without padding.
struct Rect {
  std::string name;
  WICRect rect;
  Bytes pixels;
};

// All expectations, filled once by LoadData before any check runs and only read afterwards, which
// is why the threads of CheckThreads can share it without a lock.
struct Data {
  std::vector<Emblem> emblems;
  std::vector<Sample> samples;
  std::vector<Rect> rects;
  // Positions in emblems, not pointers, because that vector moves its elements as it grows during
  // loading.
  std::map<std::string, std::size_t> byName;
};

constexpr std::int64_t kHuge = 1000000;  // pixels past which no whole picture is compared

// The product is taken in 64 bits so that large sizes can't overflow an int. A picture of exactly
// 1000000 pixels is not huge yet.
bool IsHuge(const Emblem& e) { return std::int64_t{e.width} * e.height > kHuge; }

// The native module's pixel block (bottom-up rows padded to four bytes) as
// top-down rows of 3 x width.
Bytes TopDown(const Bytes& block, int width, int height) {
  // Rounds the row up to a multiple of four: a width of 5 has 15 bytes of pixels and takes 16 in
  // the block, a width of 4 has 12 and takes 12.
  const std::size_t from = (std::size_t{3} * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  const std::size_t row = std::size_t{3} * static_cast<std::size_t>(width);
  Bytes out(row * static_cast<std::size_t>(height));
  // A block too short for all its padded rows gives an empty result, which LoadData reports as a
  // short decode. Bytes beyond the last row are ignored.
  if (block.size() < from * static_cast<std::size_t>(height)) {
    return {};
  }
  for (int y = 0; y < height; ++y) {
    // The top row is the last one in the block: with a height of 3, row 0 comes from block row 2
    // and row 2 from block row 0. Only the pixels are copied, the padding is dropped.
    std::memcpy(out.data() + row * static_cast<std::size_t>(y),
                block.data() + from * static_cast<std::size_t>(height - 1 - y), row);
  }
  return out;
}

// Builds the expectations from both directories. It returns false when the list is missing, when a
// native decode that should be there is absent or short, or when no emblem is listed, so that a
// run can't pass on no data.
bool LoadData(const std::string& fixtureDir, const std::string& expectDir, Data* data) {
  std::map<std::string, std::size_t> headerBytes;
  {
    // The manifest gives the length of the header block in front of the pixels of each .out file.
    // Names are read up to white space, and reading stops at the first entry that lacks one of its
    // four fields.
    std::ifstream manifest(fixtureDir + "/manifest.txt");
    std::string name;
    int result = 0;
    std::size_t header = 0;
    std::size_t pixels = 0;
    while (manifest >> name >> result >> header >> pixels) {
      headerBytes[name] = header;
    }
  }
  std::ifstream expected(expectDir + "/expected.txt");
  if (!expected) {
    std::printf("no %s/expected.txt\n", expectDir.c_str());
    return false;
  }
  // Taken line by line, so a line with missing fields can't swallow the start of the next. Lines
  // that begin with another word are skipped.
  for (std::string line; std::getline(expected, line);) {
    std::istringstream fields(line);
    std::string what;
    fields >> what;
    if (what == "emblem") {
      Emblem e;
      std::string dir;
      fields >> e.name >> dir >> e.kind >> e.width >> e.height;
      // "f" means the fixture directory; anything else means the directory of expectations.
      e.path = (dir == "f" ? fixtureDir : expectDir) + "/" + e.name + ".ebm";
      // Only these emblems are compared pixel by pixel, so only they need a native decode. For a
      // huge one the checks use samples and rectangles instead.
      if (e.kind == "none" && !IsHuge(e)) {
        const Bytes out = ReadFile(fixtureDir + "/" + e.name + ".out");
        const std::size_t header = headerBytes.count(e.name) ? headerBytes[e.name] : 0;
        // Native decodes exist only beside the fixtures, so a decodable emblem of ordinary size
        // from the other directory can't be checked and stops the load. So does an output with
        // nothing after its header.
        if (dir != "f" || out.size() <= header) {
          std::printf("no native decode of %s\n", e.name.c_str());
          return false;
        }
        e.pixels = TopDown(Bytes(out.begin() + static_cast<std::ptrdiff_t>(header), out.end()), e.width,
                           e.height);
        if (e.pixels.empty()) {
          std::printf("the native decode of %s is short\n", e.name.c_str());
          return false;
        }
      }
      // The size before the push is the index the emblem is about to get, so this line has to come
      // first. If a name is listed twice, the later entry wins.
      data->byName[e.name] = data->emblems.size();
      data->emblems.push_back(std::move(e));
    } else if (what == "sample") {
      Sample s;
      fields >> s.name >> s.width >> s.height;
      // The size is part of the file name: a sample of 32 x 24 is read from NAME.32x24.smp.
      s.pixels = ReadFile(expectDir + "/" + s.name + "." + std::to_string(s.width) + "x" +
                          std::to_string(s.height) + ".smp");
      data->samples.push_back(std::move(s));
    } else if (what == "rect") {
      Rect r;
      fields >> r.name >> r.rect.X >> r.rect.Y >> r.rect.Width >> r.rect.Height;
      // The name carries no coordinates, so there is room for one rectangle per emblem.
      r.pixels = ReadFile(expectDir + "/" + r.name + ".rect.px");
      data->rects.push_back(std::move(r));
    }
  }
  return !data->emblems.empty();
}

// The HRESULT each refusal of the core is to give.
HRESULT Mapped(const std::string& kind) {
  // Built on the first call and kept. C++ makes that first construction safe between threads.
  static const std::map<std::string, HRESULT> table = {
      {"none", S_OK},
      {"empty", WINCODEC_ERR_BADHEADER},
      {"too-short", WINCODEC_ERR_BADHEADER},
      {"no-signature", WINCODEC_ERR_BADHEADER},
      {"header-cut", WINCODEC_ERR_BADHEADER},
      {"header-size", WINCODEC_ERR_BADHEADER},
      {"planes", WINCODEC_ERR_BADHEADER},
      {"bit-count", WINCODEC_ERR_BADHEADER},
      {"width", WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
      {"height", WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
      {"stream-past-window", WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
      {"inflates-past-window", WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
      {"stream-corrupt", WINCODEC_ERR_BADIMAGE},
      {"stream-checksum", WINCODEC_ERR_BADIMAGE},
      {"stream-cut-short", WINCODEC_ERR_BADIMAGE},
      {"palette-beyond-data", WINCODEC_ERR_BADIMAGE},
      {"pixels-beyond-data", WINCODEC_ERR_BADIMAGE},
      {"out-of-memory", E_OUTOFMEMORY},
  };
  const auto found = table.find(kind);
  // A refusal the table doesn't know maps to E_FAIL, so a new kind of the core shows up as a
  // failed check until it is added here, unless the decoder itself answers E_FAIL.
  return found == table.end() ? E_FAIL : found->second;
}

// Whether WIC's pattern match sees the emblem's 78 9C at all; a source that
// does not start with them is never handed to the decoder.
bool StartsWithSignature(const std::string& path) {
  // An empty file or one of a single byte has no signature; the size is tested before the bytes
  // are touched.
  const Bytes b = ReadFile(path);
  return b.size() >= 2 && b[0] == 0x78 && b[1] == 0x9C;
}

// ---------------------------------------------------------------- pixels

// The rectangle of a top-down picture of 3 x width a row.
Bytes Cut(const Bytes& picture, int width, const WICRect& r) {
  Bytes out;
  for (int y = r.Y; y < r.Y + r.Height; ++y) {
    // Three bytes a pixel: in a picture 10 wide, the rectangle at x 2, y 1 starts at (1 * 10 + 2)
    // * 3 = 36. The rectangle must lie inside the picture, as nothing here clips it.
    const auto at = picture.begin() + (static_cast<std::ptrdiff_t>(y) * width + r.X) * 3;
    out.insert(out.end(), at, at + r.Width * 3);
  }
  return out;
}

// CopyPixels into rows `stride` apart, the padding filled with a pattern;
// the rows back at 3 x width, and whether the padding was left alone.
HRESULT CopyOut(IWICBitmapSource* source, const WICRect* rect, int width, int height, UINT stride,
                Bytes* rows, bool* paddingKept) {
  // The width and height are those of the area copied, so with a rectangle the caller passes the
  // rectangle's own. The stride must be at least 3 x width, or the row ranges below would run into
  // each other.
  const std::size_t row = std::size_t{3} * static_cast<std::size_t>(width);
  // The pattern serves twice: padding that was written to no longer holds 0xA5, and a copy that
  // fails or stops early leaves it in the rows, where the comparison with the expected pixels
  // shows it.
  Bytes buffer(std::size_t{stride} * static_cast<std::size_t>(height), 0xA5);
  const HRESULT hr = source->CopyPixels(rect, stride, static_cast<UINT>(buffer.size()), buffer.data());
  // Callers use the same vector for one copy after another, so the rows of the last one have to
  // go.
  rows->clear();
  *paddingKept = true;
  // Runs whatever the call returned. With a width of 5 and a stride of 22, bytes 0 to 14 of each
  // row are kept as pixels and bytes 15 to 21 must still be the pattern. Without padding the
  // second range is empty and counts as untouched.
  for (int y = 0; y < height; ++y) {
    const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(stride) * y;
    rows->insert(rows->end(), at, at + static_cast<std::ptrdiff_t>(row));
    *paddingKept = *paddingKept && std::all_of(at + static_cast<std::ptrdiff_t>(row),
                                               at + static_cast<std::ptrdiff_t>(stride),
                                               [](std::uint8_t b) { return b == 0xA5; });
  }
  return hr;
}

// Three bytes a pixel, rounded up to a multiple of four: 16 for a width of 5, 12 for a width of 4.
UINT Stride4(int width) { return (3u * static_cast<UINT>(width) + 3u) & ~3u; }

// Rectangles of a picture: the corners, a middle, a row, a column.
std::vector<WICRect> RectsOf(int w, int h) {
  // The order matters: CheckFrame takes only the first three unless asked for all. The max keeps
  // the middle one from being empty in tiny pictures. For 10 x 6 it starts at 3,2 and is 5 x 3;
  // for 1 x 1 it is the single pixel.
  return {{0, 0, 1, 1},
          {w - 1, h - 1, 1, 1},
          {w / 3, h / 3, std::max(1, w / 2), std::max(1, h / 2)},
          {0, h / 2, w, 1},
          {w / 2, 0, 1, h},
          {0, 0, w, h}};
}

// ---------------------------------------------------------------- opening

struct Context {
  // Borrowed from the holder in main, which outlives all checks. DecodeInSta makes a factory of
  // its own and takes only the data from here.
  IWICImagingFactory* factory;
  const Data* data;
};

// The WIC stream reads the caller's bytes in place and makes no copy, so the vector must stay
// alive and unchanged as long as the stream or a decoder holding it. The callers declare the
// vector before the stream, so it is destroyed after it.
HRESULT MemoryStream(IWICImagingFactory* factory, Bytes* bytes, IWICStream** stream) {
  HRESULT hr = factory->CreateStream(stream);
  if (SUCCEEDED(hr)) {
    // An empty vector may return any pointer from data(), so null is passed plainly together with
    // the length 0.
    hr = (*stream)->InitializeFromMemory(bytes->empty() ? nullptr : bytes->data(),
                                         static_cast<DWORD>(bytes->size()));
  }
  return hr;
}

HRESULT OpenFrame(IWICBitmapDecoder* decoder, IWICBitmapFrameDecode** frame) {
  return decoder->GetFrame(0, frame);
}

// The frame's size, format and resolution, and its pixels whole at two
// strides and in each rectangle, against the native decode.
void CheckFrame(IWICBitmapFrameDecode* frame, const Emblem& e, const std::string& how, bool allRects) {
  // Each message begins with the emblem and the way it was opened, because the same checks run for
  // files, streams, containers and apartments.
  const std::string what = e.name + " " + how;
  UINT w = 0;
  UINT h = 0;
  CheckHr(frame->GetSize(&w, &h), S_OK, what + ": GetSize");
  // The rest stops here on a wrong size: the buffers and rectangles below are worked out from the
  // expected one, and each comparison would only repeat the failure.
  if (!Check(w == static_cast<UINT>(e.width) && h == static_cast<UINT>(e.height),
             what + ": size " + std::to_string(w) + "x" + std::to_string(h))) {
    return;
  }
  WICPixelFormatGUID format{};
  CheckHr(frame->GetPixelFormat(&format), S_OK, what + ": GetPixelFormat");
  Check(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR), what + ": pixel format 24bppBGR");
  double dx = 0;
  double dy = 0;
  CheckHr(frame->GetResolution(&dx, &dy), S_OK, what + ": GetResolution");
  Check(dx == 96.0 && dy == 96.0, what + ": 96 dpi");
  // For a huge emblem there are no whole pixels to compare with, so only the size, format and
  // resolution are checked.
  if (IsHuge(e)) {
    return;
  }
  Bytes rows;
  bool kept = false;
  CheckHr(CopyOut(frame, nullptr, e.width, e.height, Stride4(e.width), &rows, &kept), S_OK,
          what + ": CopyPixels whole");
  Check(rows == e.pixels, what + ": whole frame equals the native decode");
  // Seven bytes more than the pixels gives each row visible padding and, for many widths, a stride
  // that is no multiple of four. A decoder that counted on aligned rows or copied whole padded
  // rows would be caught.
  CheckHr(CopyOut(frame, nullptr, e.width, e.height, 3u * static_cast<UINT>(e.width) + 7u, &rows, &kept),
          S_OK, what + ": CopyPixels whole, wide stride");
  Check(rows == e.pixels && kept, what + ": whole frame at a wide stride, padding untouched");
  const std::vector<WICRect> rects = RectsOf(e.width, e.height);
  // The short form keeps to two corners and the middle; the long form adds a row, a column and the
  // whole picture as a rectangle.
  for (std::size_t i = 0; i < (allRects ? rects.size() : 3); ++i) {
    const WICRect& r = rects[i];
    const std::string rw = what + " rect " + std::to_string(r.X) + "," + std::to_string(r.Y) + " " +
                           std::to_string(r.Width) + "x" + std::to_string(r.Height);
    // One byte of padding a row is enough to catch a copy that runs past the right edge of the
    // rectangle.
    CheckHr(CopyOut(frame, &r, r.Width, r.Height, 3u * static_cast<UINT>(r.Width) + 1u, &rows, &kept), S_OK,
            rw);
    Check(rows == Cut(e.pixels, e.width, r) && kept, rw + ": equals the native decode");
  }
}

// What the factory does with one emblem from a file or a stream: the
// decoder and frame for those the core decodes, the mapped error for those
// it refuses, nothing of ours for those WIC never hands to the decoder.
void CheckOpened(HRESULT hr, IWICBitmapDecoder* decoder, const Emblem& e, const std::string& how,
                 bool allRects) {
  const std::string what = e.name + " " + how;
  // Without the signature, another decoder may take the source or none may, so the result itself
  // is not judged, only that it isn't ours. A decoder made from our own class always has our
  // container, so there this demands that Initialize failed.
  if (!StartsWithSignature(e.path)) {
    GUID container{};
    // The result is tested first because the decoder pointer may be null after a failure.
    const bool ours = SUCCEEDED(hr) && SUCCEEDED(decoder->GetContainerFormat(&container)) &&
                      IsEqualGUID(container, wic::kContainerFormat);
    Check(!ours, what + ": no 78 9C, and yet the emblem decoder took it");
    return;
  }
  // An expected refusal passes the check and ends here, as there is no picture to look at. Only a
  // success that was expected goes on to the frame.
  if (!CheckHr(hr, Mapped(e.kind), what + " (" + e.kind + ")") || FAILED(hr)) {
    return;
  }
  GUID container{};
  CheckHr(decoder->GetContainerFormat(&container), S_OK, what + ": GetContainerFormat");
  Check(IsEqualGUID(container, wic::kContainerFormat), what + ": the emblem container");
  UINT frames = 0;
  CheckHr(decoder->GetFrameCount(&frames), S_OK, what + ": GetFrameCount");
  Check(frames == 1, what + ": one frame");
  Com<IWICBitmapFrameDecode> frame;
  if (CheckHr(OpenFrame(decoder, frame.out()), S_OK, what + ": GetFrame")) {
    CheckFrame(frame.p, e, how, allRects);
  }
}

// Opens each emblem twice, from its path and from a stream on the same bytes. The file run checks
// all rectangles, the memory run the short set and the other cache option.
void CheckFactoryPaths(const Context& c) {
  for (const Emblem& e : c.data->emblems) {
    Com<IWICBitmapDecoder> decoder;
    HRESULT hr = c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, decoder.out());
    CheckOpened(hr, decoder.p, e, "from its file", true);

    // Declared ahead of the stream that reads it in place, so that it is destroyed later.
    Bytes bytes = ReadFile(e.path);
    Com<IWICStream> stream;
    hr = MemoryStream(c.factory, &bytes, stream.out());
    if (!CheckHr(hr, S_OK, e.name + ": a stream on memory")) {
      continue;
    }
    // The holder is used again: out() releases the decoder of the file before this call fills it.
    hr = c.factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad, decoder.out());
    CheckOpened(hr, decoder.p, e, "from memory", false);
  }
}

// The other streams programs hand over: on global memory, on a file.
void CheckOtherStreams(const Context& c) {
  for (const Emblem& e : c.data->emblems) {
    // rfind with position 0 looks only at the start of the name, so this keeps the emblems whose
    // names begin with "samples-".
    if (e.name.rfind("samples-", 0) != 0) {
      continue;
    }
    Bytes bytes = ReadFile(e.path);
    // CreateStreamOnHGlobal needs a movable block, hence the lock around the copy.
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* at = GlobalLock(global);
    std::memcpy(at, bytes.data(), bytes.size());
    GlobalUnlock(global);
    Com<IStream> stream;
    // TRUE hands the block to the stream, which frees it on its last Release, so there is no
    // GlobalFree here. The stream takes its length from the block, which Windows may round up, so
    // a few bytes may follow the emblem.
    CheckHr(CreateStreamOnHGlobal(global, TRUE, stream.out()), S_OK, e.name + ": CreateStreamOnHGlobal");
    Com<IWICBitmapDecoder> decoder;
    HRESULT hr = c.factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                    decoder.out());
    CheckOpened(hr, decoder.p, e, "from global memory", false);

    Com<IStream> file;
    // Opened for reading while others may read too. The FALSE says not to create the file, so a
    // missing one gives an error here.
    hr = SHCreateStreamOnFileEx(Wide(e.path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr,
                                file.out());
    CheckHr(hr, S_OK, e.name + ": SHCreateStreamOnFileEx");
    // A failed open has been counted already; going on would pass a null stream to the factory.
    if (SUCCEEDED(hr)) {
      hr = c.factory->CreateDecoderFromStream(file.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
      CheckOpened(hr, decoder.p, e, "from a file stream", false);
    }
    // By the container format, without the pattern match.
    hr = c.factory->CreateDecoder(wic::kContainerFormat, nullptr, decoder.out());
    // The factory gives an empty decoder here, which then needs its own Initialize. Its result
    // goes to CheckOpened in the place of the factory's result.
    if (CheckHr(hr, S_OK, e.name + ": CreateDecoder(container)")) {
      Com<IWICStream> memory;
      MemoryStream(c.factory, &bytes, memory.out());
      CheckOpened(decoder->Initialize(memory.p, WICDecodeMetadataCacheOnDemand), decoder.p, e,
                  "by its container", false);
    }
  }
}

// Makes the decoder straight from its CLSID, in this process and without the factory. It comes
// back uninitialized, which the error checks rely on.
HRESULT NewDecoder(IWICBitmapDecoder** decoder) {
  return CoCreateInstance(wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                          reinterpret_cast<void**>(decoder));
}

// The decoder's class directly: QueryCapability and Initialize on every
// emblem, those WIC never hands it included.
void CheckDirect(const Context& c) {
  for (const Emblem& e : c.data->emblems) {
    Bytes bytes = ReadFile(e.path);
    Com<IWICStream> stream;
    MemoryStream(c.factory, &bytes, stream.out());
    Com<IWICBitmapDecoder> decoder;
    // Leaves the whole check, not just this emblem: a class that can't be created once would fail
    // the same way for each of the others.
    if (!CheckHr(NewDecoder(decoder.out()), S_OK, e.name + ": CoCreateInstance")) {
      return;
    }
    LARGE_INTEGER at;
    // The stream is put off its start, so that a decoder which reads from the current position, or
    // rewinds to zero afterwards, is caught. With no more than one byte there is no such place,
    // and it stays at 0.
    at.QuadPart = bytes.size() > 1 ? 1 : 0;
    stream->Seek(at, STREAM_SEEK_SET, nullptr);
    // A value that is neither expected result, so a call that returns S_OK without writing the
    // answer fails.
    DWORD capability = 0xFFFF;
    CheckHr(decoder->QueryCapability(stream.p, &capability), S_OK, e.name + ": QueryCapability");
    // An emblem that can't be decoded is no error for QueryCapability: it still returns S_OK, and
    // the answer is no capability at all.
    const DWORD want = e.kind == "none" ? DWORD{WICBitmapDecoderCapabilityCanDecodeAllImages} : 0;
    Check(capability == want, e.name + ": capability " + std::to_string(capability));
    ULARGE_INTEGER now{};
    LARGE_INTEGER zero{};
    // A move of zero from the current place changes nothing and reports where the stream stands.
    stream->Seek(zero, STREAM_SEEK_CUR, &now);
    Check(now.QuadPart == static_cast<ULONGLONG>(at.QuadPart), e.name + ": QueryCapability kept the position");
    // Initialize reads from the start, wherever the stream stands.
    const HRESULT hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
    CheckOpened(hr, decoder.p, e, "by its class", false);
  }
}

// ---------------------------------------------------------------- scaling

// The source transform at each size the core was sampled at, whole and in
// part, against the core's sampled decode.
void CheckTransform(const Context& c) {
  // A sample is a picture of the whole emblem at a smaller size, so each one goes through its own
  // decoder, frame and transform.
  for (const Sample& s : c.data->samples) {
    // at() throws for an unknown name, so each sample has to belong to an emblem listed in
    // expected.txt.
    const Emblem& e = c.data->emblems[c.data->byName.at(s.name)];
    const std::string what = s.name + " scaled to " + std::to_string(s.width) + "x" + std::to_string(s.height);
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICBitmapSourceTransform> transform;
    // The tests are chained so that each step runs only if the one before gave an object; decoder
    // and frame would be null otherwise.
    if (!CheckHr(c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, decoder.out()),
                 S_OK, what + ": open") ||
        !CheckHr(decoder->GetFrame(0, frame.out()), S_OK, what + ": GetFrame") ||
        !CheckHr(frame->QueryInterface(wic::kIidSourceTransform, transform.voids()), S_OK,
                 what + ": IWICBitmapSourceTransform")) {
      continue;
    }
    UINT w = static_cast<UINT>(s.width);
    UINT h = static_cast<UINT>(s.height);
    // Takes the wanted size and overwrites it with the one the transform can deliver. A size the
    // core sampled has to come back unchanged, and w and h are used again below.
    CheckHr(transform->GetClosestSize(&w, &h), S_OK, what + ": GetClosestSize");
    Check(w == static_cast<UINT>(s.width) && h == static_cast<UINT>(s.height), what + ": its own closest size");
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // Two spare bytes a row, which the loop below tests one by one against the 0x5A of the fill.
    const UINT stride = 3u * w + 2u;
    Bytes buffer(std::size_t{stride} * h, 0x5A);
    CheckHr(transform->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0, stride,
                                  static_cast<UINT>(buffer.size()), buffer.data()),
            S_OK, what + ": CopyPixels");
    Bytes rows;
    bool kept = true;
    for (UINT y = 0; y < h; ++y) {
      // Drops the spare bytes so that the rows can be compared with the packed rows of the sample.
      rows.insert(rows.end(), buffer.begin() + stride * y, buffer.begin() + stride * y + 3 * w);
      kept = kept && buffer[stride * y + 3 * w] == 0x5A && buffer[stride * y + 3 * w + 1] == 0x5A;
    }
    Check(rows == s.pixels && kept, what + ": equals the core's sampled decode");
    // A part of the scaled picture.
    const WICRect part{s.width / 2, s.height / 3, std::max(1, s.width / 2), std::max(1, s.height / 2)};
    Bytes partBuffer(std::size_t{3} * static_cast<std::size_t>(part.Width * part.Height));
    // The rectangle is in coordinates of the scaled picture, so the full scaled size is passed
    // along with it. For a sample of 32 x 24 it starts at 16,8 and is 16 x 12.
    CheckHr(transform->CopyPixels(&part, w, h, &format, WICBitmapTransformRotate0, 3u * static_cast<UINT>(part.Width),
                                  static_cast<UINT>(partBuffer.size()), partBuffer.data()),
            S_OK, what + ": CopyPixels of a part");
    // Cut out of the sample and not out of the emblem, since the sampled picture is the one the
    // rectangle refers to.
    Check(partBuffer == Cut(s.pixels, s.width, part), what + ": the part equals the core's");
  }
}

// WIC's own converter and scaler on top of the frame. Wine's scaler takes
// the frame's rows one at a time (so the rectangle path), and picks source
// pixel x * W / w, nearest neighbour.
void CheckOnTop(const Context& c) {
  // Works from the native pixels alone: the expected result of the converter and of the scaler is
  // computed here, so no extra files are needed. This is why refused and huge emblems are left
  // out.
  for (const Emblem& e : c.data->emblems) {
    if (e.kind != "none" || IsHuge(e)) {
      continue;
    }
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    // One failure stands for either step. The second test runs only after the first has succeeded,
    // so the decoder is never null there.
    if (FAILED(c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out()))) {
      Check(false, e.name + ": open for the converter");
      continue;
    }
    Com<IWICBitmapSource> converted;
    // The target format has premultiplied alpha. As the emblem has no alpha, each pixel becomes
    // opaque and premultiplying changes no colour.
    if (CheckHr(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.p, converted.out()), S_OK,
                e.name + ": WICConvertBitmapSource")) {
      Bytes bgra(std::size_t{4} * static_cast<std::size_t>(e.width * e.height));
      CheckHr(converted->CopyPixels(nullptr, 4u * static_cast<UINT>(e.width), static_cast<UINT>(bgra.size()),
                                    bgra.data()),
              S_OK, e.name + ": 32bppPBGRA CopyPixels");
      bool same = true;
      // Four bytes on one side against three on the other: blue, green and red must match in that
      // order, and the fourth must be 0xFF.
      for (std::size_t i = 0; i < static_cast<std::size_t>(e.width * e.height); ++i) {
        same = same && bgra[4 * i] == e.pixels[3 * i] && bgra[4 * i + 1] == e.pixels[3 * i + 1] &&
               bgra[4 * i + 2] == e.pixels[3 * i + 2] && bgra[4 * i + 3] == 0xFF;
      }
      Check(same, e.name + ": 32bppPBGRA equals the native decode, opaque");
    }
    // One size below the picture and one above it, with odd ratios. An emblem of 10 x 6 is scaled
    // to 5 x 2 and to 21 x 9.
    for (const auto& [sw, sh] : {std::pair<int, int>{std::max(1, e.width / 2), std::max(1, e.height / 3)},
                                 std::pair<int, int>{e.width * 2 + 1, e.height + 3}}) {
      const std::string what = e.name + " through the scaler at " + std::to_string(sw) + "x" + std::to_string(sh);
      Com<IWICBitmapScaler> scaler;
      if (!CheckHr(c.factory->CreateBitmapScaler(scaler.out()), S_OK, what + ": CreateBitmapScaler") ||
          !CheckHr(scaler->Initialize(frame.p, static_cast<UINT>(sw), static_cast<UINT>(sh),
                                      WICBitmapInterpolationModeNearestNeighbor),
                   S_OK, what + ": Initialize")) {
        continue;
      }
      Bytes scaled(std::size_t{3} * static_cast<std::size_t>(sw * sh));
      CheckHr(scaler->CopyPixels(nullptr, 3u * static_cast<UINT>(sw), static_cast<UINT>(scaled.size()),
                                 scaled.data()),
              S_OK, what + ": CopyPixels");
      Bytes want;
      for (int y = 0; y < sh; ++y) {
        // Rounds down: scaling a height of 6 to 9, row 8 takes 8 * 6 / 9 = 5, the last source row.
        // The product is taken in 64 bits before the division.
        const int sy = static_cast<int>(std::int64_t{y} * e.height / sh);
        for (int x = 0; x < sw; ++x) {
          const int sx = static_cast<int>(std::int64_t{x} * e.width / sw);
          const auto at = e.pixels.begin() + (static_cast<std::ptrdiff_t>(sy) * e.width + sx) * 3;
          want.insert(want.end(), at, at + 3);
        }
      }
      // An exact comparison, so it holds only for a scaler that picks its source pixels by the
      // same formula.
      Check(scaled == want, what + ": nearest neighbour of the native decode");
    }
  }
}

// The 9999 x 9999 emblem: its thumbnail from the source transform (above),
// a rectangle of the whole, and a size check that needs no picture.
void CheckHuge(const Context& c) {
  // Runs once for each "rect" line of expected.txt, so without such lines nothing is checked here.
  for (const Rect& r : c.data->rects) {
    const Emblem& e = c.data->emblems[c.data->byName.at(r.name)];
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    if (!CheckHr(c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, decoder.out()),
                 S_OK, r.name + ": open") ||
        !CheckHr(decoder->GetFrame(0, frame.out()), S_OK, r.name + ": GetFrame")) {
      continue;
    }
    // For a huge emblem this returns after the size, format and resolution; the pixels are
    // compared through the rectangle below.
    CheckFrame(frame.p, e, "from its file", false);
    Bytes rows;
    bool kept = false;
    // The stride is exactly 3 x the width of the rectangle, so the rows have no padding and the
    // last argument says nothing here.
    CheckHr(CopyOut(frame.p, &r.rect, r.rect.Width, r.rect.Height, 3u * static_cast<UINT>(r.rect.Width), &rows,
                    &kept),
            S_OK, r.name + ": CopyPixels of a rectangle");
    Check(rows == r.pixels, r.name + ": the rectangle equals the core's whole decode");
    // The whole frame asked into a buffer of 4 KiB: refused before any byte.
    Bytes small(4096);
    // A width of 9999 gives a stride of 30000, so the whole frame would take almost 300 million
    // bytes. The refusal has to come from that sum and the size of 4096.
    CheckHr(frame->CopyPixels(nullptr, Stride4(e.width), static_cast<UINT>(small.size()), small.data()),
            WINCODEC_ERR_INSUFFICIENTBUFFER, r.name + ": the whole frame into 4 KiB");
  }
}

// ---------------------------------------------------------------- errors

void CheckErrors(const Context& c) {
  // The first fitting emblem serves for all error checks. The rectangle cases below reach the
  // third row and the third column, so in a smaller picture those meant to succeed would lie
  // outside.
  const Emblem* picked = nullptr;
  for (const Emblem& e : c.data->emblems) {
    if (e.kind == "none" && e.width >= 4 && e.height >= 3 && !IsHuge(e)) {
      picked = &e;
      break;
    }
  }
  if (!Check(picked != nullptr, "an emblem of at least 4 x 3 for the error checks")) {
    return;
  }
  const Emblem& e = *picked;
  Com<IWICBitmapDecoder> fresh;
  CheckHr(NewDecoder(fresh.out()), S_OK, "CoCreateInstance");
  // A stray value for the out parameter. The variable later serves as the valid second argument
  // beside a null one.
  UINT count = 7;
  CheckHr(fresh->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED, "GetFrameCount before Initialize");
  // Only ever passed to calls that must fail, so it is expected to stay empty.
  Com<IWICBitmapFrameDecode> none;
  CheckHr(fresh->GetFrame(0, none.out()), WINCODEC_ERR_NOTINITIALIZED, "GetFrame before Initialize");
  CheckHr(fresh->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG, "Initialize(null)");

  Com<IWICBitmapDecoder> decoder;
  CheckHr(c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                               WICDecodeMetadataCacheOnDemand, decoder.out()),
          S_OK, e.name + ": open");
  // CreateDecoderFromFilename is checked above, but everything that follows calls through this
  // pointer.
  if (decoder.p == nullptr) {
    return;
  }
  Bytes bytes = ReadFile(e.path);
  Com<IWICStream> again;
  MemoryStream(c.factory, &bytes, again.out());
  // A decoder is bound to one source for life. The decoder in use here was initialized by the
  // factory, and the checks after this one need it to work on as before.
  CheckHr(decoder->Initialize(again.p, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE,
          "a second Initialize");
  // Palette and colour context are real objects, so that the refusals below come from the decoder
  // and not from a null argument.
  Com<IWICPalette> palette;
  c.factory->CreatePalette(palette.out());
  Com<IWICBitmapSource> source;
  Com<IWICMetadataQueryReader> reader;
  Com<IWICColorContext> context;
  c.factory->CreateColorContext(context.out());
  IWICColorContext* contexts[1] = {context.p};
  // Starts at a value that is no valid answer here; it is set again before the frame is asked,
  // which has to write 0.
  UINT actual = 9;
  CheckHr(decoder->CopyPalette(palette.p), WINCODEC_ERR_PALETTEUNAVAILABLE, "decoder CopyPalette");
  CheckHr(decoder->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL, "decoder GetThumbnail");
  CheckHr(decoder->GetPreview(source.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION, "decoder GetPreview");
  CheckHr(decoder->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION,
          "decoder GetMetadataQueryReader");
  CheckHr(decoder->GetColorContexts(1, contexts, &actual), WINCODEC_ERR_UNSUPPORTEDOPERATION,
          "decoder GetColorContexts");
  // An emblem has one frame with index 0, so 1 is the first index out of range.
  CheckHr(decoder->GetFrame(1, none.out()), WINCODEC_ERR_FRAMEMISSING, "GetFrame(1)");
  CheckHr(decoder->GetFrame(0, nullptr), E_INVALIDARG, "GetFrame(0, null)");
  CheckHr(decoder->GetContainerFormat(nullptr), E_INVALIDARG, "GetContainerFormat(null)");
  // Decoder and frame are separate COM objects: neither may answer for the interface of the other.
  // The reverse is checked on the frame below.
  Com<IWICBitmapFrameDecode> asFrame;
  CheckHr(decoder->QueryInterface(IID_IWICBitmapFrameDecode, asFrame.voids()), E_NOINTERFACE,
          "the decoder is no frame");

  Com<IWICBitmapDecoderInfo> info;
  // This describes the decoder as it is registered, so these checks cover the registry entries as
  // well as the code.
  if (CheckHr(decoder->GetDecoderInfo(info.out()), S_OK, "GetDecoderInfo")) {
    CLSID clsid{};
    info->GetCLSID(&clsid);
    Check(IsEqualCLSID(clsid, wic::kDecoderClsid), "GetDecoderInfo: the decoder's CLSID");
    wchar_t text[64] = {};
    UINT length = 0;
    // The size is counted in characters, not bytes, and matches the array. The second call writes
    // over the same text.
    info->GetFileExtensions(64, text, &length);
    Check(std::wstring(text) == L".ebm", "GetDecoderInfo: the extension .ebm");
    info->GetMimeTypes(64, text, &length);
    Check(std::wstring(text) == L"image/x-ebm", "GetDecoderInfo: the MIME type image/x-ebm");
    GUID container{};
    info->GetContainerFormat(&container);
    Check(IsEqualGUID(container, wic::kContainerFormat), "GetDecoderInfo: the container");
    BOOL matches = FALSE;
    Com<IWICStream> probe;
    MemoryStream(c.factory, &bytes, probe.out());
    // Works on a fresh stream of its own, so the position left by earlier reads plays no part.
    CheckHr(info->MatchesPattern(probe.p, &matches), S_OK, "MatchesPattern");
    Check(matches == TRUE, "MatchesPattern: an emblem matches 78 9C");
  }

  Com<IWICBitmapFrameDecode> frame;
  if (!CheckHr(decoder->GetFrame(0, frame.out()), S_OK, "GetFrame")) {
    return;
  }
  CheckHr(frame->CopyPalette(palette.p), WINCODEC_ERR_PALETTEUNAVAILABLE, "frame CopyPalette");
  CheckHr(frame->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL, "frame GetThumbnail");
  CheckHr(frame->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION,
          "frame GetMetadataQueryReader");
  // Unlike the decoder, the frame answers this with success and a count of zero.
  actual = 9;
  CheckHr(frame->GetColorContexts(1, contexts, &actual), S_OK, "frame GetColorContexts");
  Check(actual == 0, "frame GetColorContexts: none");
  CheckHr(frame->GetSize(nullptr, &count), E_INVALIDARG, "GetSize(null)");
  CheckHr(frame->GetPixelFormat(nullptr), E_INVALIDARG, "GetPixelFormat(null)");
  CheckHr(frame->GetResolution(nullptr, nullptr), E_INVALIDARG, "GetResolution(null)");
  // COM tells objects apart by their IUnknown pointer, so asking the frame and its transform for
  // it must give the same address. Two different ones would mean two separate objects.
  Com<IUnknown> a;
  Com<IUnknown> b;
  Com<IWICBitmapSourceTransform> transform;
  frame->QueryInterface(IID_IUnknown, a.voids());
  CheckHr(frame->QueryInterface(wic::kIidSourceTransform, transform.voids()), S_OK, "the frame's transform");
  // The checks on the transform are skipped if it was not given; the failure is counted already.
  if (transform.p != nullptr) {
    transform->QueryInterface(IID_IUnknown, b.voids());
  }
  Check(a.p != nullptr && a.p == b.p, "one IUnknown for the frame and its transform");
  Com<IWICBitmapDecoder> asDecoder;
  CheckHr(frame->QueryInterface(IID_IWICBitmapDecoder, asDecoder.voids()), E_NOINTERFACE,
          "the frame is no decoder");

  const UINT w = static_cast<UINT>(e.width);
  const UINT h = static_cast<UINT>(e.height);
  const UINT stride = Stride4(e.width);
  // The last row needs no padding. For 5 x 3 the stride is 16 and the smallest buffer is 16 * 2 +
  // 15 = 47 bytes, not 48.
  const UINT exact = stride * (h - 1) + 3 * w;
  // Larger than the size passed in the calls on the whole frame, which are told only the byte
  // count of the case.
  Bytes buffer(std::size_t{stride} * h + 64);
  // hasRect is needed because a null rectangle means the whole frame, which differs from an empty
  // rectangle.
  struct PixelCase {
    const char* what;
    bool hasRect;
    WICRect rect;
    UINT stride;
    UINT bytes;
    bool nullBuffer;
    HRESULT want;
  };
  // Signed copies, because WICRect holds signed fields and braces don't accept an unsigned
  // variable for them.
  const int W = e.width;
  const int H = e.height;
  // Each case departs from a valid call in one point. A rectangle of 2 x 2 at stride 6 needs 6 + 6
  // = 12 bytes, so 12 passes and 11 is refused. At x 0x7FFFFFFF with a width of 2, the right edge
  // is past what a 32-bit int holds and must still be refused. An empty rectangle needs no bytes
  // and succeeds with a size of 0.
  const PixelCase cases[] = {
      {"whole, the exact size", false, {}, stride, exact, false, S_OK},
      {"whole, a byte short", false, {}, stride, exact - 1, false, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"whole, a stride below 3 x width", false, {}, 3 * w - 1, exact, false, E_INVALIDARG},
      {"whole, a null buffer", false, {}, stride, exact, true, E_INVALIDARG},
      // 0x80000000 x 2 rows wraps to 0 in 32 bits: only 64-bit sums refuse it.
      {"a stride that overflows 32 bits", true, {0, 0, 1, 3}, 0x80000000u, 4096, false,
       WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"a rect past the right", true, {1, 0, W, 1}, stride, exact, false, E_INVALIDARG},
      {"a rect past the bottom", true, {0, H - 1, 1, 2}, stride, exact, false, E_INVALIDARG},
      {"a rect at a negative x", true, {-1, 0, 1, 1}, stride, exact, false, E_INVALIDARG},
      {"a rect of a negative height", true, {0, 0, 1, -1}, stride, exact, false, E_INVALIDARG},
      {"a rect at x 0x7FFFFFFF", true, {0x7FFFFFFF, 0, 2, 1}, stride, exact, false, E_INVALIDARG},
      {"an empty rect", true, {1, 1, 0, 0}, stride, 0, false, S_OK},
      {"a rect, the exact size", true, {1, 1, 2, 2}, 6, 12, false, S_OK},
      {"a rect, a byte short", true, {1, 1, 2, 2}, 6, 11, false, WINCODEC_ERR_INSUFFICIENTBUFFER},
  };
  // The same frame takes all cases in turn, so a valid one that follows a refusal also shows that
  // the refusal did no harm.
  for (const PixelCase& pc : cases) {
    CheckHr(frame->CopyPixels(pc.hasRect ? &pc.rect : nullptr, pc.stride, pc.bytes,
                              pc.nullBuffer ? nullptr : buffer.data()),
            pc.want, std::string("CopyPixels, ") + pc.what);
  }
  if (transform.p != nullptr) {
    // Named variables because the call takes the format by pointer; the cases share them.
    WICPixelFormatGUID bgr = GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID bgra = GUID_WICPixelFormat32bppBGRA;
    struct TransformCase {
      const char* what;
      UINT width;
      UINT height;
      WICPixelFormatGUID* format;
      WICBitmapTransformOptions options;
      HRESULT want;
    };
    // Stride and buffer are those of the whole frame, which leaves room for half the size. The
    // refused cases each change a single thing: the format, the turn, or one side that is zero or
    // one pixel larger than the picture.
    const TransformCase tcases[] = {
        {"half size", w / 2, h / 2, &bgr, WICBitmapTransformRotate0, S_OK},
        {"another format", w / 2, h / 2, &bgra, WICBitmapTransformRotate0, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
        {"a null format", w / 2, h / 2, nullptr, WICBitmapTransformRotate0, E_INVALIDARG},
        {"turned", w / 2, h / 2, &bgr, WICBitmapTransformRotate90, WINCODEC_ERR_UNSUPPORTEDOPERATION},
        {"flipped", w / 2, h / 2, &bgr, WICBitmapTransformFlipVertical, WINCODEC_ERR_UNSUPPORTEDOPERATION},
        {"width 0", 0, h, &bgr, WICBitmapTransformRotate0, E_INVALIDARG},
        {"wider than the picture", w + 1, h, &bgr, WICBitmapTransformRotate0, E_INVALIDARG},
        {"taller than the picture", w, h + 1, &bgr, WICBitmapTransformRotate0, E_INVALIDARG},
    };
    for (const TransformCase& tc : tcases) {
      CheckHr(transform->CopyPixels(nullptr, tc.width, tc.height, tc.format, tc.options, stride,
                                    static_cast<UINT>(buffer.size()), buffer.data()),
              tc.want, std::string("transform CopyPixels, ") + tc.what);
    }
    WICRect part{0, 0, 2, 2};
    // Two rows of two pixels at stride 6 need 12 bytes, and the call is told 11.
    CheckHr(transform->CopyPixels(&part, w / 2, h / 2, &bgr, WICBitmapTransformRotate0, 6, 11, buffer.data()),
            WINCODEC_ERR_INSUFFICIENTBUFFER, "transform CopyPixels, a part a byte short");
    struct SizeCase {
      UINT width, height, wantWidth, wantHeight;
    };
    // Each side is brought into the range from 1 to the picture's own, apart from the other. So 0
    // x 0 becomes 1 x 1, a size too large in both becomes the full picture, and 1 x h stays as it
    // is although it distorts.
    for (const SizeCase& sc : {SizeCase{0, 0, 1, 1}, SizeCase{w + 5, h * 3, w, h}, SizeCase{1, h, 1, h},
                               SizeCase{w / 2, 1, w / 2, 1}}) {
      UINT cw = sc.width;
      UINT ch = sc.height;
      CheckHr(transform->GetClosestSize(&cw, &ch), S_OK, "GetClosestSize");
      Check(cw == sc.wantWidth && ch == sc.wantHeight,
            "GetClosestSize " + std::to_string(sc.width) + "x" + std::to_string(sc.height) + " gives " +
                std::to_string(cw) + "x" + std::to_string(ch));
    }
    CheckHr(transform->GetClosestSize(nullptr, &count), E_INVALIDARG, "GetClosestSize(null)");
    // Starts from a format the transform doesn't deliver, so leaving it unchanged fails the check
    // below.
    WICPixelFormatGUID closest = GUID_WICPixelFormat8bppGray;
    CheckHr(transform->GetClosestPixelFormat(&closest), S_OK, "GetClosestPixelFormat");
    Check(IsEqualGUID(closest, GUID_WICPixelFormat24bppBGR), "GetClosestPixelFormat: 24bppBGR");
    for (const auto& [options, want] : {std::pair{WICBitmapTransformRotate0, TRUE},
                                        std::pair{WICBitmapTransformRotate90, FALSE},
                                        std::pair{WICBitmapTransformRotate180, FALSE},
                                        std::pair{WICBitmapTransformFlipHorizontal, FALSE}}) {
      // Neither TRUE nor FALSE, so an answer that is never written is noticed.
      BOOL supported = 7;
      CheckHr(transform->DoesSupportTransform(options, &supported), S_OK, "DoesSupportTransform");
      Check(supported == want, "DoesSupportTransform " + std::to_string(options));
    }
    CheckHr(transform->DoesSupportTransform(WICBitmapTransformRotate0, nullptr), E_INVALIDARG,
            "DoesSupportTransform(null)");
  }

  // The class factory.
  Com<IClassFactory> classFactory;
  // Reaches the class factory itself, to make the calls that CoCreateInstance and the imaging
  // factory hide.
  if (CheckHr(CoGetClassObject(wic::kDecoderClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               classFactory.voids()),
              S_OK, "CoGetClassObject")) {
    Com<IUnknown> made;
    // Asks for IUnknown, the one interface allowed when aggregating, so only the outer object is
    // left as a reason to refuse.
    CheckHr(classFactory->CreateInstance(a.p, IID_IUnknown, made.voids()), CLASS_E_NOAGGREGATION,
            "CreateInstance with an outer object");
    CheckHr(classFactory->CreateInstance(nullptr, IID_IWICBitmapFrameDecode, made.voids()), E_NOINTERFACE,
            "CreateInstance of a frame");
    CheckHr(classFactory->CreateInstance(nullptr, IID_IWICBitmapDecoder, made.voids()), S_OK,
            "CreateInstance of a decoder");
    // The two calls are a pair: a lock left behind would keep the DLL from being unloaded.
    CheckHr(classFactory->LockServer(TRUE), S_OK, "LockServer(TRUE)");
    CheckHr(classFactory->LockServer(FALSE), S_OK, "LockServer(FALSE)");
  }
}

// ---------------------------------------------------------------- hostile streams

void CheckHostileStreams(const Context& c) {
  // The first decodable sample serves for all faults. Its bytes are the same in each case, so any
  // difference comes from the stream.
  const Emblem* picked = nullptr;
  for (const Emblem& e : c.data->emblems) {
    if (e.kind == "none" && e.name.rfind("samples-", 0) == 0) {
      picked = &e;
      break;
    }
  }
  if (!Check(picked != nullptr, "a sample for the hostile streams")) {
    return;
  }
  const Emblem& e = *picked;
  const Bytes bytes = ReadFile(e.path);
  const std::int64_t half = static_cast<std::int64_t>(bytes.size() / 2);
  using wictest::StreamFaults;
  struct StreamCase {
    const char* what;
    StreamFaults faults;
    HRESULT want;
  };
  StreamFaults oneByte;
  oneByte.mostPerRead = 1;
  StreamFaults sevenFalse;
  sevenFalse.mostPerRead = 7;
  sevenFalse.shortReadsSayFalse = true;
  StreamFaults failsAtOnce;
  failsAtOnce.failReadAt = 0;
  StreamFaults failsHalfway;
  // The failure is set in the middle of the file, and the small reads are needed to get there: a
  // single large read would reach past the middle at once and fail before any byte was delivered.
  failsHalfway.failReadAt = half;
  failsHalfway.mostPerRead = 16;
  StreamFaults seekFails;
  seekFails.failSeek = true;
  StreamFaults endless;
  endless.endless = true;
  StreamFaults endlessShort;
  endlessShort.endless = true;
  endlessShort.mostPerRead = 3;
  StreamFaults overstates;
  overstates.overstate = true;
  // The error of the stream has to come out of Initialize unchanged, while a count larger than
  // asked has an error of its own. Short or endless delivery is no error, since the emblem is
  // complete.
  const StreamCase cases[] = {
      {"reads of one byte", oneByte, S_OK},
      {"short reads with S_FALSE", sevenFalse, S_OK},
      {"a read that fails at once", failsAtOnce, STG_E_READFAULT},
      {"a read that fails halfway", failsHalfway, STG_E_READFAULT},
      {"a seek that fails", seekFails, STG_E_INVALIDFUNCTION},
      {"a stream that never ends", endless, S_OK},
      {"a stream that never ends, in short reads", endlessShort, S_OK},
      {"reads that claim more than asked", overstates, WINCODEC_ERR_STREAMREAD},
  };
  for (const StreamCase& sc : cases) {
    const std::string what = e.name + ", " + sc.what;
    // Holds the reference that came with new until the Release at the end of the round, which
    // keeps bytesRead usable after the decoder is done with the stream.
    auto* stream = new wictest::TestStream(bytes, sc.faults);
    Com<IWICBitmapDecoder> decoder;
    if (CheckHr(NewDecoder(decoder.out()), S_OK, what + ": CoCreateInstance")) {
      const HRESULT hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
      CheckHr(hr, sc.want, what + ": Initialize");
      // Puts a limit on what the decoder may take in, which matters most for the endless streams:
      // it has to stop by itself. The tally counts bytes really delivered, so the overstating
      // stream is measured correctly too.
      Check(stream->bytesRead() <= 10001, what + ": read " + std::to_string(stream->bytesRead()) + " bytes");
      if (SUCCEEDED(hr)) {
        Com<IWICBitmapFrameDecode> frame;
        if (CheckHr(decoder->GetFrame(0, frame.out()), S_OK, what + ": GetFrame")) {
          Bytes rows;
          bool kept = false;
          // The result is not tested because a failed copy leaves the fill pattern in the rows and
          // the next line catches it.
          CopyOut(frame.p, nullptr, e.width, e.height, Stride4(e.width), &rows, &kept);
          Check(rows == e.pixels, what + ": the native decode");
        }
      }
      DWORD capability = 0;
      const HRESULT capable = decoder->QueryCapability(stream, &capability);
      // Only a stream that can't be read or moved has to make this call fail; for the other faults
      // its answer is not judged.
      if (sc.faults.failSeek || sc.faults.failReadAt >= 0) {
        Check(FAILED(capable), what + ": QueryCapability fails as the stream does: " + Hex(capable));
      }
    }
    // The decoder is released after this, at the end of the round, so the stream must not be
    // touched here any more.
    stream->Release();
  }
  // Through the factory, WIC's own pattern match reads the stream first.
  for (const StreamCase& sc : cases) {
    if (sc.want != S_OK || sc.faults.mostPerRead == 1) {
      continue;  // Wine matches a pattern with a single read, which one byte at a time never fills
    }
    auto* stream = new wictest::TestStream(bytes, sc.faults);
    Com<IWICBitmapDecoder> decoder;
    const HRESULT hr =
        c.factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
    if (CheckHr(hr, S_OK, e.name + ", through the factory, " + sc.what)) {
      Com<IWICBitmapFrameDecode> frame;
      decoder->GetFrame(0, frame.out());
      Bytes rows;
      bool kept = false;
      // Without a frame the rows stay empty and the comparison below fails, which counts the
      // missing frame.
      if (frame.p != nullptr) {
        CopyOut(frame.p, nullptr, e.width, e.height, Stride4(e.width), &rows, &kept);
      }
      Check(rows == e.pixels, e.name + ", through the factory, " + sc.what + ": the native decode");
    }
    stream->Release();
  }
}

// ---------------------------------------------------------------- threads

struct ThreadJob {
  const Context* context;
  IWICBitmapFrameDecode* shared;  // one frame that every thread reads at once
  const Emblem* sharedEmblem;
  int index;
  // Each thread waits on this event, so that none starts before all have been created.
  HANDLE start;
  // Written only by its own thread and read after all have ended, so it needs no interlocked
  // access.
  LONG mismatches;
  LONG decodes;
};

// Runs in the multithreaded apartment on the factory of main. Each round decodes one emblem with
// objects of its own, then reads one row of the frame all threads share. Errors go into the job
// and not through Check, so the threads add a single result to the totals.
DWORD WINAPI DecodeEverything(void* argument) {
  auto* job = static_cast<ThreadJob*>(argument);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WaitForSingleObject(job->start, INFINITE);
  const Data& data = *job->context->data;
  const std::size_t n = data.emblems.size();
  // The step of 7 reaches each emblem once as long as their number is no multiple of 7. With 10
  // emblems, thread 0 goes 0, 7, 4, 1 and so on, and thread 1 starts at 37 % 10 = 7.
  for (std::size_t k = 0; k < n; ++k) {
    // Each thread in its own order.
    const Emblem& e = data.emblems[(k * 7 + static_cast<std::size_t>(job->index) * 37) % n];
    if (e.kind != "none" || IsHuge(e)) {
      continue;
    }
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Bytes rows;
    bool kept = false;
    // Any failed step counts as one mismatch. The order keeps the later steps from using a decoder
    // or frame that was never made.
    if (FAILED(job->context->factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                                WICDecodeMetadataCacheOnDemand,
                                                                decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) ||
        FAILED(CopyOut(frame.p, nullptr, e.width, e.height, Stride4(e.width), &rows, &kept)) ||
        rows != e.pixels) {
      ++job->mismatches;
    }
    // Counts tries, failed ones included, so that CheckThreads can tell that there was work at
    // all.
    ++job->decodes;
    // A row of the shared frame: the first of these fills its picture.
    const Emblem& s = *job->sharedEmblem;
    // In the same round, neighbouring threads ask for neighbouring rows, and the remainder starts
    // again at the top. With a height of 8, thread 3 in round 6 reads row 1.
    const WICRect row{0, static_cast<INT>((k + static_cast<std::size_t>(job->index)) % static_cast<std::size_t>(s.height)),
                      s.width, 1};
    // Compared with the same row of the native pixels, so a picture that is half filled when
    // another thread reads it shows up as a mismatch.
    if (FAILED(CopyOut(job->shared, &row, s.width, 1, 3u * static_cast<UINT>(s.width), &rows, &kept)) ||
        rows != Cut(s.pixels, s.width, row)) {
      ++job->mismatches;
    }
  }
  CoUninitialize();
  return 0;
}

void CheckThreads(const Context& c) {
  const Emblem* picked = nullptr;
  for (const Emblem& e : c.data->emblems) {
    // At least eight rows, so that the eight threads read different rows in the same round.
    if (e.kind == "none" && !IsHuge(e) && e.height >= 8) {
      picked = &e;
      break;
    }
  }
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> shared;
  // The test for null comes first in the chain, because the next step already reads the path from
  // picked.
  if (!Check(picked != nullptr, "an emblem for the shared frame") ||
      !CheckHr(c.factory->CreateDecoderFromFilename(Wide(picked->path).c_str(), nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, decoder.out()),
               S_OK, "the shared frame's decoder") ||
      !CheckHr(decoder->GetFrame(0, shared.out()), S_OK, "the shared frame")) {
    return;
  }
  constexpr int kThreads = 8;
  // A manual-reset event that starts unset: one SetEvent lets all waiting threads go, where an
  // automatic one would release just one.
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ThreadJob jobs[kThreads];
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // The jobs live on this stack and the frame is lent without a reference of its own, so the
    // function must not return before all threads have ended.
    jobs[i] = {&c, shared.p, picked, i, start, 0, 0};
    threads[i] = CreateThread(nullptr, 0, DecodeEverything, &jobs[i], 0, nullptr);
  }
  SetEvent(start);
  // Waits for all of them without a time limit, so a deadlock in the decoder appears as a run that
  // hangs. One call can wait for at most 64 handles.
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  LONG mismatches = 0;
  LONG decodes = 0;
  for (int i = 0; i < kThreads; ++i) {
    CloseHandle(threads[i]);
    mismatches += jobs[i].mismatches;
    decodes += jobs[i].decodes;
  }
  CloseHandle(start);
  std::printf("threads: %d MTA threads, %ld decodes, %ld mismatches\n", kThreads, static_cast<long>(decodes),
              static_cast<long>(mismatches));
  // Demands some decodes as well, since a run that skipped every emblem would have no mismatches
  // either.
  Check(mismatches == 0 && decodes > 0, "8 MTA threads at once: " + std::to_string(mismatches) + " mismatches");
}

// A single-threaded apartment decodes the same.
DWORD WINAPI DecodeInSta(void* argument) {
  // Takes only the data from the context. The factory is made anew in this apartment, so that the
  // interface pointers are used where they were created.
  const Context& c = *static_cast<const Context*>(argument);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // The inner block releases the factory before CoUninitialize, which has to come after the last
    // use of COM on the thread.
    Com<IWICImagingFactory> factory;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     factory.voids());
    for (const Emblem& e : c.data->emblems) {
      if (e.kind != "none" || e.name.rfind("samples-", 0) != 0 || factory.p == nullptr) {
        continue;
      }
      Com<IWICBitmapDecoder> decoder;
      const HRESULT hr = factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand, decoder.out());
      CheckOpened(hr, decoder.p, e, "in an STA", true);
    }
    // Counted after the loop, which skips each emblem if there is no factory; without this line
    // the run would pass without a check.
    Check(factory.p != nullptr, "an imaging factory in an STA");
  }
  CoUninitialize();
  return 0;
}

void CheckSta(const Context& c) {
  // The context is passed by address, which works because the wait below keeps this function from
  // returning first. The const is only removed for the call; the thread puts it back.
  HANDLE thread = CreateThread(nullptr, 0, DecodeInSta, const_cast<Context*>(&c), 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// ---------------------------------------------------------------- registration states

void CheckRegistered(const Context& c) {
  // Guards against a list without samples, which would otherwise pass with nothing decoded.
  int decoded = 0;
  for (const Emblem& e : c.data->emblems) {
    if (e.name.rfind("samples-", 0) != 0) {
      continue;
    }
    Com<IWICBitmapDecoder> decoder;
    const HRESULT hr = c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                            WICDecodeMetadataCacheOnDemand, decoder.out());
    CheckOpened(hr, decoder.p, e, "from its file", true);
    ++decoded;
  }
  Check(decoded > 0, "samples to decode");
}

void CheckUnregistered(const Context& c) {
  int tried = 0;
  for (const Emblem& e : c.data->emblems) {
    if (e.name.rfind("samples-", 0) != 0) {
      continue;
    }
    Com<IWICBitmapDecoder> decoder;
    // Any other decoder that took the emblem would fail this too: the factory has to report that
    // it found none.
    CheckHr(c.factory->CreateDecoderFromFilename(Wide(e.path).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out()),
            WINCODEC_ERR_COMPONENTNOTFOUND, e.name + ": no decoder");
    ++tried;
  }
  Com<IWICBitmapDecoder> direct;
  // The factory finding nothing is not enough: the class itself has to be gone from the registry
  // too.
  CheckHr(NewDecoder(direct.out()), REGDB_E_CLASSNOTREG, "the decoder's class is not registered");
  Check(tried > 0, "samples to try");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: wictest.exe full|registered|unregistered FIXTURE_DIR EXPECT_DIR\n");
    return 2;
  }
  const std::string mode = argv[1];
  Data data;
  // Prints a tally even here, so that whoever reads the last line finds it in the same form as
  // after a full run.
  if (!LoadData(argv[2], argv[3], &data)) {
    std::printf("0 passed, 1 failed\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The block ends before CoUninitialize, so the factory is released while COM is still running.
    Com<IWICImagingFactory> factory;
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IWICImagingFactory, factory.voids());
    if (CheckHr(hr, S_OK, "the imaging factory")) {
      const Context c{factory.p, &data};
      // Each check makes its own decoders and shares only the factory and the data.
      if (mode == "full") {
        CheckFactoryPaths(c);
        CheckOtherStreams(c);
        CheckDirect(c);
        CheckTransform(c);
        CheckOnTop(c);
        CheckHuge(c);
        CheckErrors(c);
        CheckHostileStreams(c);
        CheckSta(c);
        CheckThreads(c);
      } else if (mode == "registered") {
        CheckRegistered(c);
      } else if (mode == "unregistered") {
        CheckUnregistered(c);
      } else {
        // An unknown mode is counted as a failure, so a misspelled one can't end with exit code 0.
        Check(false, "mode " + mode);
      }
    }
  }
  CoUninitialize();
  // The pointer size gives the bitness of this program, 32 or 64, and with it that of the DLL
  // loaded into its process.
  std::printf("%s (%d bit): %ld passed, %ld failed\n", mode.c_str(), static_cast<int>(sizeof(void*) * 8),
              static_cast<long>(g_passed), static_cast<long>(g_failed));
  std::printf("%ld passed, %ld failed\n", static_cast<long>(g_passed), static_cast<long>(g_failed));
  // 0 when nothing failed, 1 for failures or missing data, 2 for a wrong number of arguments.
  return g_failed == 0 ? 0 : 1;
}
