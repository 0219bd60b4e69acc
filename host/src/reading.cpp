/*
 * Works out, without calling the plug-in, why it finds an emblem's data broken. ReadEmblem
 * inflates the data within the module's limits, then checks the BMP header fields and the extent
 * in turn, and stops at the first problem with a sentence for the user. Data that pass come back
 * as accepted, with the picture's dimensions and an estimate of the module's memory use.
 * ExplainBrokenData turns such a reading into the final message and adds the compression check,
 * which ReadEmblem leaves out.
 */
#include "host/src/reading.h"


#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/src/bmp_fields.h"

namespace spihost {

namespace {

constexpr std::size_t kWindow = 10000;     // the module reads and inflates this much at most
constexpr std::size_t kFileHeader = 14;    // skipped unread
constexpr std::uint32_t kInfoHeader = 40;  // the one header size read
constexpr std::int64_t kLimit = 10000;     // widths and heights stay below this
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kR565 = 0x35363552u;

// Sums that would pass 2^64 stay at UINT64_MAX, so an oversized extent cannot wrap round to a
// small number and pass the comparison with the bytes available.
std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string N(std::uint64_t v) { return std::to_string(v); }

std::string HeaderName(std::uint32_t size) {
  switch (size) {
    case 12: return " (an OS/2 core header)";
    case 64: return " (an OS/2 2.x header)";
    case 108: return " (a V4 header)";
    case 124: return " (a V5 header)";
    default: return "";
  }
}

// Bits per pixel and compressions that the decoders take.
bool CompressionFits(std::uint16_t bits, std::uint32_t compression) {
  // Compression 0 goes with every bit count; the cases below list what else each one allows.
  if (compression == 0) return true;
  switch (bits) {
    case 1: case 4: return compression == 2;
    case 8: return compression == 1;
    case 16: return compression == kBitFields || compression == kR565;
    case 32: return compression == kBitFields;
    default: return false;
  }
}

EmblemReading Broken(std::string why) {
  EmblemReading r;
  r.stage = EmblemReading::Stage::kBroken;
  r.why = std::move(why);
  return r;
}

}  // namespace

EmblemReading ReadEmblem(const std::vector<std::uint8_t>& data) {
  // Without the two zlib header bytes the data are no emblem at all, so a default reading is
  // returned and not a broken one.
  if (data.size() < 3 || data[0] != 0x78 || data[1] != 0x9C) {
    return {};
  }
  // Inflated as the module does, into a window of 10000 bytes, with one
  // byte more to see a stream that goes past it.
  std::vector<std::uint8_t> out(kWindow + 1);
  z_stream stream;
  // Zeroed allocator fields tell zlib to use its own default allocation functions.
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    return Broken("the host could not start zlib to look at it");
  }
  const std::size_t given = std::min(data.size(), kWindow);
  // const_cast: zlib's next_in is not const-qualified but is only read.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(given);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int status = Z_OK;
  // The loop ends by itself: once the input is used up or the output is full, inflate can make no
  // progress and returns Z_BUF_ERROR instead of Z_OK.
  while (status == Z_OK) {
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const std::size_t count = stream.total_out;
  const std::string message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  // Tested before the status, because a stream that overfills the buffer also stops without
  // Z_STREAM_END and would be reported as cut short. Exactly 10000 bytes pass; the spare byte
  // makes the count 10001 for anything longer.
  if (count > kWindow) {
    return Broken("it inflates to more than 10000 bytes, the most an emblem may hold");
  }
  if (status == Z_DATA_ERROR) {
    if (message == "incorrect data check") {
      return Broken("the data do not inflate: the stream's Adler-32 check does not match (the data are corrupt)");
    }
    return Broken("the data do not inflate: the stream is corrupt (" + message + ")");
  }
  if (status != Z_STREAM_END) {
    // Data longer than the window were cut by the limit on `given`; shorter data really end too
    // early.
    if (data.size() > kWindow) {
      return Broken("the data do not inflate: the stream does not end within the first 10000 bytes, "
                    "all that the plug-in reads");
    }
    return Broken("the data do not inflate: the stream is cut short (it ends after " + N(data.size()) +
                  " bytes, in the middle of the compressed data)");
  }

  // The checks of the module's header reading.
  const std::uint64_t available = count > kFileHeader ? count - kFileHeader : 0;
  // 54 inflated bytes are the least that pass, leaving 40 after the file header. ReadInfoHeader
  // must not run on fewer.
  if (available < kInfoHeader) {
    return Broken("the picture inside is cut short: it inflates to " + N(count) +
                  " bytes, too few for a 14-byte file header and a 40-byte BMP header");
  }
  const InfoHeader h = ReadInfoHeader(out.data() + kFileHeader);

  // Widened to 64 bits before the sign is turned, as the lowest 32-bit height has no positive
  // 32-bit counterpart.
  const std::uint64_t rows = static_cast<std::uint64_t>(h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height);
  // The module tests the extent first, but a field out of range is refused
  // whatever the extent, and says more: such a field is named first.
  if (h.size != kInfoHeader) {
    return Broken("the BMP header is " + N(h.size) + " bytes where 40 are read" + HeaderName(h.size));
  }
  if (h.planes != 1) {
    return Broken("biPlanes is " + N(h.planes) + " where 1 is read");
  }
  if (h.width <= 0 || h.width >= kLimit) {
    return Broken("the width " + std::to_string(h.width) + " is out of range (1 to 9999)");
  }
  if (rows == 0 || static_cast<std::int64_t>(rows) >= kLimit) {
    return Broken("the height " + std::to_string(h.height) + " is out of range (1 to 9999 rows, negative for top-down)");
  }
  switch (h.bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32:
      break;
    default:
      return Broken("the bit count " + N(h.bitCount) + " is not one of 1, 2, 4, 8, 16, 24 or 32");
  }

  // A palette exists only up to 8 bits. biClrUsed counts as declared when it is not 0; otherwise
  // the palette is full, so a 4-bit picture has 16 entries, or 64 bytes.
  const std::uint64_t paletteEntries = h.bitCount > 8 ? 0 : (h.clrUsed != 0 ? h.clrUsed : (std::uint64_t{1} << h.bitCount));
  const std::uint64_t maskBytes = h.compression == kBitFields ? 12 : 0;
  // The fields have passed: biSize is 40, the width and the rows are 1 to
  // 9999, and the bit count is one the module reads.
  const std::uint64_t span = SatAdd(SatAdd(h.size, 4 * paletteEntries), maskBytes);
  std::uint64_t pixels = h.sizeImage;
  std::string pixelsFrom = "biSizeImage";
  // A declared biSizeImage is taken as it stands. Without one, rows are rounded up to whole 32-bit
  // words: 24 pixels at 4 bits give (96 + 31) >> 5 = 3 words, or 12 bytes, and 24 such rows 288
  // bytes.
  if (h.sizeImage == 0) {
    const std::uint64_t rowBytes = ((h.bitCount * static_cast<std::uint64_t>(h.width) + 31) >> 5) << 2;
    pixels = rows * rowBytes;
    pixelsFrom = N(static_cast<std::uint64_t>(h.width)) + " x " + N(rows) + " at " + N(h.bitCount) + " bits";
  }
  const std::uint64_t extent = SatAdd(span, pixels);
  if (extent > available) {
    std::string parts = "header " + N(h.size);
    if (paletteEntries != 0) parts += " + palette of " + N(paletteEntries) + " entries (biClrUsed " + N(h.clrUsed) + ")";
    if (maskBytes != 0) parts += " + masks 12";
    parts += " + pixels " + N(pixels) + " (" + pixelsFrom + ")";
    return Broken("the extent is out of range: " + parts + " need " +
                  (extent == UINT64_MAX ? std::string("more than 2^64") : N(extent)) + " bytes, but the picture holds " +
                  N(available) + " after its file header");
  }
  EmblemReading r;
  r.stage = EmblemReading::Stage::kAccepted;
  r.width = h.width;
  r.rows = static_cast<std::int32_t>(rows);
  r.bitCount = h.bitCount;
  r.compression = h.compression;
  const auto w = static_cast<std::uint64_t>(h.width);
  // Each row is rounded up to a multiple of 4: a width of 5 takes 15 bytes of colour and a stride
  // of 16.
  const std::uint64_t stride24 = (3 * w + 3) & ~std::uint64_t{3};
  r.pixelBytes = stride24 * rows;
  const std::uint64_t dib24 = kInfoHeader + r.pixelBytes;
  // The working 24-bit picture and the two blocks copied from it; for a
  // palette picture, before that, the 8-bit picture beside the 24-bit one.
  r.moduleBytes = 2 * dib24;
  // The 8-bit stage decides the peak only when its palette outweighs the pixels. At 8 x 8 with 256
  // entries, dib8 is 40 + 1024 + 64 = 1128 and dib24 is 232, so the peak is 1360, not 464.
  if (h.bitCount <= 8) {
    const std::uint64_t entries = std::min<std::uint64_t>(std::uint64_t{1} << h.bitCount, paletteEntries >= 256 ? 256 : paletteEntries);
    const std::uint64_t dib8 = kInfoHeader + 4 * entries + ((w + 3) & ~std::uint64_t{3}) * rows;
    r.moduleBytes = std::max(r.moduleBytes, dib8 + dib24);
  }
  return r;
}

std::string ExplainBrokenData(const EmblemReading& reading) {
  switch (reading.stage) {
    case EmblemReading::Stage::kBroken:
      return reading.why;
    case EmblemReading::Stage::kAccepted:
      // Reached when the header and extent are in order, so an unsuitable compression is the next
      // cause to look for. If that fits too, only the guess about memory remains.
      if (!CompressionFits(reading.bitCount, reading.compression)) {
        return "the compression " + N(reading.compression) + " is not one the plug-in reads for " +
               N(reading.bitCount) + "-bit pictures";
      }
      return "its header reads well (" + N(static_cast<std::uint64_t>(reading.width)) + " x " + N(static_cast<std::uint64_t>(reading.rows)) +
             ", " + N(reading.bitCount) + "-bit), so the plug-in most likely ran out of memory for its working picture (" +
             SizeText(reading.moduleBytes) + ")";
    case EmblemReading::Stage::kNotAnEmblem:
      break;
  }
  return "the plug-in found the data broken";
}

// Below 10 units one decimal is kept, from there on none: 1536 gives "1.5 KiB" and 10240 gives "10
// KiB".
std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return N(bytes) + " bytes";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The second condition stops at the last unit, so the index stays inside kUnits.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace spihost
