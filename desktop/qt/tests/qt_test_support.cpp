/*
 * Gives the tests a reference picture and a way to compare against it. Emblem bytes go straight
 * through the core, with no Qt handler between, and come out as a BGR888 image or as the refusal's
 * words. Two images are then compared by size and pixel, the first mismatch is put into words, and
 * an empty string means they agree.
 */
#include "desktop/qt/tests/qt_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ebm/container.h"
#include "ebm/normalize.h"
#include "ebm/refusal.h"

namespace qt_test {

CorePicture CoreDecode(const std::vector<std::uint8_t>& bytes) {
  // Must live until NormalizeDib is done, because the header record points into the inflated bytes
  // held here.
  auto window = std::make_unique<EmblemWindow>();
  DibHeader dib;
  const Refusal refusal = OpenEmblem(bytes.data(), bytes.size(), window.get(), &dib);
  CorePicture out;
  if (refusal.kind != RefusalKind::kNone) {
    char words[kRefusalWordsMax];
    RefusalWords(refusal, words, sizeof words);
    out.words = std::string(RefusalHeading(refusal.kind)) + ": " + words;
    return out;
  }
  out.picture = QImage(dib.width, dib.height, QImage::Format_BGR888);
  NormalizeDib(dib, PixelTarget{out.picture.bits(), static_cast<std::size_t>(out.picture.bytesPerLine()),
                                RowOrder::kTopDown, dib.width, dib.height});
  return out;
}

qint64 SequentialBuffer::readData(char* into, qint64 most) {
  // Clamped to what is left: with 5 bytes, at_ at 3 and most 4, this gives 2, and the next call
  // gives 0.
  const qint64 n = std::min(most, static_cast<qint64>(data_.size()) - at_);
  std::memcpy(into, data_.constData() + at_, static_cast<std::size_t>(n));
  at_ += n;
  return n;
}

std::string Difference(const QImage& got, const QImage& want) {
  if (got.size() != want.size()) {
    return "a picture of " + std::to_string(got.width()) + " x " + std::to_string(got.height()) + " where " +
           std::to_string(want.width()) + " x " + std::to_string(want.height()) + " is due";
  }
  // Pixel by pixel: a whole conversion may run on Qt's thread pool, whose
  // locks ThreadSanitizer cannot see inside Qt's own build.
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      // The mask drops alpha, so 0xFF102030 compares, and prints, as 102030.
      const QRgb a = got.pixel(x, y) & 0xFFFFFF;
      const QRgb b = want.pixel(x, y) & 0xFFFFFF;
      if (a != b) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) from the top is %06x, not %06x", x, y,
                      static_cast<unsigned>(a), static_cast<unsigned>(b));
        return text;
      }
    }
  }
  return "";
}

}  // namespace qt_test
