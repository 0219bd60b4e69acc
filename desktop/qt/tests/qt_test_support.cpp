/*
 * Decodes emblem bytes with the core alone and compares the resulting QImage with what a reader
 * returned. A null picture marks a refusal or a failed decode, and the reason is then in the
 * words. The buffer plays the device in between, moving its position on with each read.
 */
#include "desktop/qt/tests/qt_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ebm/ebm.h"

namespace qt_test {

CorePicture CoreDecode(const std::vector<std::uint8_t>& bytes) {
  auto window = std::make_unique<ebm::EmblemWindow>();
  ebm::DibHeader dib;
  const ebm::Refusal refusal = ebm::OpenEmblem(bytes.data(), bytes.size(), window.get(), &dib);
  CorePicture out;
  if (refusal.kind != ebm::RefusalKind::kNone) {
    char words[ebm::kRefusalWordsMax];
    ebm::RefusalWords(refusal, words, sizeof words);
    out.words = std::string(ebm::RefusalHeading(refusal.kind)) + ": " + words;
    return out;
  }
  out.picture = QImage(dib.width, dib.height, QImage::Format_BGR888);
  // The stride comes from QImage, which pads rows to a multiple of 4 bytes: 7 pixels take 24
  // bytes, not 21.
  const ebm::PixelTarget target{out.picture.bits(), static_cast<std::size_t>(out.picture.bytesPerLine()),
                                ebm::RowOrder::kTopDown, dib.width, dib.height, ebm::PixelFormat::kBgr24};
  // Work memory of exactly the size asked for, on its own: a use past it is
  // a fault under AddressSanitizer.
  const std::size_t workBytes = ebm::WorkBytes(dib, target);
  const auto work = std::make_unique<std::uint8_t[]>(workBytes);
  if (!ebm::NormalizeDib(dib, target, work.get(), workBytes)) {
    // Callers test only for a null picture, so a partly written one must not get out.
    out.picture = QImage();
    out.words = "the core would not decode an opened emblem into a picture of its own size";
  }
  return out;
}

qint64 SequentialBuffer::readData(char* into, qint64 most) {
  // With 10 bytes and a piece of 7, successive large reads give 7, 3, then 0.
  const qint64 n = std::min({most, static_cast<qint64>(data_.size()) - at_, piece_ > 0 ? piece_ : most});
  std::memcpy(into, data_.constData() + at_, static_cast<std::size_t>(n));
  at_ += n;
  return n;
}

std::string Difference(const QImage& got, const QImage& want) {
  // Two null pictures count as equal, so callers must check for null themselves.
  if (got.size() != want.size()) {
    return "a picture of " + std::to_string(got.width()) + " x " + std::to_string(got.height()) + " where " +
           std::to_string(want.width()) + " x " + std::to_string(want.height()) + " is due";
  }
  // Pixel by pixel: a whole conversion may run on Qt's thread pool, whose
  // locks ThreadSanitizer cannot see inside Qt's own build.
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      // The mask drops alpha, letting pictures of different formats compare by colour alone.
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
