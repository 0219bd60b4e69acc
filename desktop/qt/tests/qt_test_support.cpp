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
  const QImage a = got.convertToFormat(QImage::Format_RGB888);
  const QImage b = want.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) {
      if (p[3 * x] != q[3 * x] || p[3 * x + 1] != q[3 * x + 1] || p[3 * x + 2] != q[3 * x + 2]) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) from the top is %06x, not %06x", x, y,
                      static_cast<unsigned>(a.pixel(x, y) & 0xFFFFFF), static_cast<unsigned>(b.pixel(x, y) & 0xFFFFFF));
        return text;
      }
    }
  }
  return "";
}

}  // namespace qt_test
