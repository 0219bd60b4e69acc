// fuzz_qt_plugin: the input is an emblem on a QBuffer, read through the Qt
// image plugin's own entries (EbmPlugin::capabilities and create, then the
// handler's canRead, option(Size) and read), whole and at a scaled size the
// input's last two bytes choose, once from a random-access device and once
// from a sequential one that hands its bytes over in pieces. Each read must
// give the core's picture for the same bytes (nearest-neighbour sampled at
// the scaled size) in Format_BGR888, or no picture and one warning in the
// core's words for those bytes; looking at the device never moves it.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>
#include <QVariant>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/qt/ebm_image_plugin.h"
#include "ebm/ebm.h"
#include "ebm/internal/sampling.h"
#include "fuzz/harness.h"
#include "fuzz/properties.h"
#include "tests/support/bytes.h"

namespace harness {

using namespace ebm;

namespace {

// The memory bound of the target, in pixels, as the other faces'.
constexpr std::uint64_t kQtPixels = 1 << 16;

// The plugin's warnings, caught instead of printed.
struct Warnings {
  int count = 0;
  std::string last;  // "category|text" of the last one
};
Warnings gWarnings;

void Catch(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  ++gWarnings.count;
  gWarnings.last = std::string(type == QtWarningMsg ? "" : "(not a warning) ") +
                   (context.category != nullptr ? context.category : "") + "|" + text.toStdString();
}

void CatchWarnings() {
  static std::once_flag once;
  std::call_once(once, [] { qInstallMessageHandler(Catch); });
}

// A device that can only be read in order, handing over at most the next
// piece's count of bytes a call (1 to 256, from the input's own bytes).
class Trickle : public QIODevice {
 public:
  Trickle(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(size_ - at_) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* into, qint64 most) override {
    if (at_ >= size_) {
      return 0;  // the end; a sequential device tells no more
    }
    std::size_t n = std::size_t{data_[at_]} + 1;
    n = std::min<std::size_t>({n, size_ - at_, static_cast<std::size_t>(most)});
    std::memcpy(into, data_ + at_, n);
    at_ += n;
    return static_cast<qint64>(n);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Verdict VerdictOfHeading(const std::string& heading) {
  if (heading == RefusalHeading(RefusalKind::kNoSignature)) return Verdict::kNotAnEmblem;
  if (heading == RefusalHeading(RefusalKind::kOutOfMemory)) return Verdict::kOutOfMemory;
  if (heading == RefusalHeading(RefusalKind::kWidth)) return Verdict::kDamaged;
  return Verdict::kOther;
}

// One read through the plugin from `device` (open), at `scaled` when valid.
// `words`: the warning a refusal must give.
FacePicture ReadThroughPlugin(QIODevice* device, bool signature, QSize scaled, const std::string& words) {
  FacePicture face;
  const EbmPlugin plugin;
  const QImageIOPlugin::Capabilities found = plugin.capabilities(device, QByteArray());
  if (found != (signature ? QImageIOPlugin::CanRead : QImageIOPlugin::Capabilities())) {
    face.problem = "capabilities without a name do not follow the signature";
    return face;
  }
  if (plugin.capabilities(device, "ebm") != QImageIOPlugin::CanRead) {
    face.problem = "capabilities for the name ebm is not CanRead";
    return face;
  }
  std::unique_ptr<QImageIOHandler> handler(plugin.create(device, QByteArray()));
  if (handler == nullptr || handler->device() != device || handler->format() != "ebm") {
    face.problem = "create gave no handler on the device for ebm";
    return face;
  }
  if (handler->canRead() != signature) {
    face.problem = "canRead does not follow the signature";
    return face;
  }
  const QVariant size = handler->option(QImageIOHandler::Size);
  if (!device->isSequential() && device->pos() != 0) {
    face.problem = "canRead or option(Size) moved the device";
    return face;
  }
  if (scaled.isValid()) {
    handler->setOption(QImageIOHandler::ScaledSize, scaled);
  }
  const int warnings = gWarnings.count;
  QImage image;
  const bool read = handler->read(&image);
  if (read) {
    if (gWarnings.count != warnings) {
      face.problem = "a read that succeeds gives a warning: " + gWarnings.last;
    } else if (image.isNull() || image.format() != QImage::Format_BGR888) {
      face.problem = "read gives no Format_BGR888 picture";
    } else if (scaled.isValid() ? image.size() != scaled : (!size.isValid() || size.toSize() != image.size())) {
      face.problem = "the picture's size is neither option(Size) nor the scaled size";
    } else {
      face.verdict = Verdict::kPicture;
      face.width = image.width();
      face.height = image.height();
      const std::size_t row = kPixelBytes * static_cast<std::size_t>(face.width);
      face.pixels.resize(row * static_cast<std::size_t>(face.height));
      for (int y = 0; y < face.height; ++y) {
        std::memcpy(face.pixels.data() + static_cast<std::size_t>(y) * row, image.constScanLine(y), row);
      }
    }
    return face;
  }
  if (!image.isNull()) {
    face.problem = "a read that fails gives a picture";
  } else if (gWarnings.count != warnings + 1) {
    face.problem = "a read that fails gives " + std::to_string(gWarnings.count - warnings) + " warnings";
  } else if (gWarnings.last != "dadazava.imageformats.ebm|" + words) {
    face.problem = "the warning is not the core's words: " + gWarnings.last + " / " + words;
  } else {
    face.verdict = VerdictOfHeading(words.substr(0, words.find(':')));
    face.code = face.verdict == Verdict::kOther ? -1 : 0;
  }
  return face;
}

// The core's picture sampled nearest-neighbour at `to`.
FacePicture Sample(const FacePicture& core, QSize to) {
  FacePicture out = core;
  if (core.verdict != Verdict::kPicture) {
    return out;
  }
  const int tw = to.width();
  const int th = to.height();
  out.width = tw;
  out.height = th;
  out.pixels.assign(kPixelBytes * static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), 0);
  for (int y = 0; y < th; ++y) {
    const auto sy = static_cast<std::size_t>(SampledIndex(y, th, core.height));
    for (int x = 0; x < tw; ++x) {
      const auto sx = static_cast<std::size_t>(SampledIndex(x, tw, core.width));
      std::memcpy(out.pixels.data() + kPixelBytes * (static_cast<std::size_t>(y) * static_cast<std::size_t>(tw) +
                                                     static_cast<std::size_t>(x)),
                  core.pixels.data() + kPixelBytes * (sy * static_cast<std::size_t>(core.width) + sx), kPixelBytes);
    }
  }
  return out;
}

}  // namespace

std::string RunQtPlugin(const std::uint8_t* data, std::size_t size) {
  CatchWarnings();
  const Bytes bytes = BoundEmblem(data, size, kQtPixels);
  size = bytes.size();
  const fixture::ExactBlock copy(bytes.data(), size);
  const bool signature = size >= 2 && HasEmblemSignature(copy.data());

  // The core on the bytes the plugin keeps: the first window's worth and one more.
  const std::size_t kept = std::min<std::size_t>(size, kEmblemWindow + 1);
  Refusal refusal;
  const FacePicture core = CoreDecode(copy.data(), kept, &refusal);
  char text[kRefusalWordsMax];
  RefusalWords(refusal, text, sizeof text);
  const std::string words = std::string(RefusalHeading(refusal.kind)) + ": " + text;

  // A size from the input's last two bytes: 1 to 64 pixels each way.
  const QSize scaled(size == 0 ? 1 : copy.data()[size - 1] % 64 + 1, size < 2 ? 1 : copy.data()[size - 2] % 64 + 1);
  const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(copy.data()),
                                                 static_cast<int>(size));
  std::string problem;
  for (int pass = 0; pass < 4 && problem.empty(); ++pass) {
    const bool sequential = pass % 2 == 1;
    const QSize at = pass < 2 ? QSize() : scaled;
    QBuffer buffer;
    buffer.setData(raw);
    Trickle trickle(copy.data(), size);
    QIODevice* device = sequential ? static_cast<QIODevice*>(&trickle) : &buffer;
    device->open(QIODevice::ReadOnly);
    const FacePicture got = ReadThroughPlugin(device, signature, at, words);
    const std::string face = std::string("the Qt plugin") + (sequential ? " from a sequential device" : "") +
                             (at.isValid() ? " at " + std::to_string(at.width()) + " x " + std::to_string(at.height())
                                           : "");
    problem = ComparePictures(face, at.isValid() ? Sample(core, at) : core, got);
  }
  return problem;
}

}  // namespace harness
