// The Qt image plugin for guild emblems: the handler reads a device through
// the core, and the plugin hands out one handler per device.
#include "desktop/qt/ebm_image_plugin.h"

#include <QFileDevice>
#include <QImage>
#include <QLoggingCategory>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <new>

#include "ebm/ebm.h"

namespace {

Q_LOGGING_CATEGORY(lcEbm, "dadazava.imageformats.ebm", QtWarningMsg)

// What one read of a device holds: the bytes kept, the inflated emblem,
// which the header record points into, and the decode's work memory. On
// the heap: 50 KB is much for the stack of a reading thread.
struct Emblem {
  // One byte past the window tells a stream cut short from one that goes on.
  std::uint8_t bytes[ebm::kEmblemWindow + 1];
  ebm::EmblemWindow window;
  ebm::DibHeader dib;
  std::uint8_t work[ebm::kWorkBytesMax];  // as much as any picture needs
};

// The refusal in the core's words, after the file's name when the device
// has one: "emblem.ebm: damaged emblem: the width 0 is out of range (1 to 9999)".
void Warn(QIODevice* device, const ebm::Refusal& refusal) {
  char words[ebm::kRefusalWordsMax];
  ebm::RefusalWords(refusal, words, sizeof words);
  const auto* file = qobject_cast<QFileDevice*>(device);
  if (file != nullptr && !file->fileName().isEmpty()) {
    qCWarning(lcEbm, "%s: %s: %s", qPrintable(file->fileName()), ebm::RefusalHeading(refusal.kind), words);
  } else {
    qCWarning(lcEbm, "%s: %s", ebm::RefusalHeading(refusal.kind), words);
  }
}

// The device's first bytes, read or only looked at (peek), opened as a
// memory source: the signature, the inflation, the header record.
ebm::Refusal Open(QIODevice* device, bool peek, Emblem* emblem) {
  auto* into = reinterpret_cast<char*>(emblem->bytes);
  const qint64 most = sizeof emblem->bytes;
  qint64 count = 0;
  // A sequential device may hand its bytes over a few at a time, and then
  // peek gives only the first few: they are looked at by reading them in
  // a transaction that gives them back.
  const bool look = peek && device != nullptr && device->isSequential() && !device->isTransactionStarted();
  if (device != nullptr && peek && !look) {
    count = device->peek(into, most);
  } else if (device != nullptr) {
    if (look) {
      device->startTransaction();
    }
    while (count < most) {
      const qint64 n = device->read(into + count, most - count);
      if (n <= 0) {
        break;
      }
      count += n;
    }
    if (look) {
      device->rollbackTransaction();
    }
  }
  return ebm::OpenEmblem(emblem->bytes, count < 0 ? 0 : static_cast<std::uint64_t>(count), &emblem->window,
                         &emblem->dib);
}

std::unique_ptr<Emblem> NewEmblem() {
  return std::unique_ptr<Emblem>(new (std::nothrow) Emblem);
}

}  // namespace

bool EbmHandler::canRead(QIODevice* device) {
  if (device == nullptr) {
    return false;
  }
  char two[2];
  return device->peek(two, 2) == 2 && ebm::HasEmblemSignature(reinterpret_cast<const std::uint8_t*>(two));
}

bool EbmHandler::canRead() const {
  if (!canRead(device())) {
    return false;
  }
  setFormat("ebm");
  return true;
}

bool EbmHandler::read(QImage* image) {
  std::unique_ptr<Emblem> emblem = NewEmblem();
  if (emblem == nullptr) {
    Warn(device(), ebm::OutOfMemory(sizeof(Emblem)));
    return false;
  }
  const ebm::Refusal refusal = Open(device(), false, emblem.get());
  if (refusal.kind != ebm::RefusalKind::kNone) {
    Warn(device(), refusal);
    return false;
  }
  const ebm::DibHeader& dib = emblem->dib;
  QSize size(dib.width, dib.height);
  if (scaledSize_.width() > 0 && scaledSize_.height() > 0) {
    size = scaledSize_;
  }
  QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  // Qt 6 holds every reader to QImageReader::allocationLimit().
  const bool allocated = QImageIOHandler::allocateImage(size, QImage::Format_BGR888, &picture);
#else
  picture = QImage(size, QImage::Format_BGR888);
  const bool allocated = !picture.isNull();
#endif
  if (!allocated) {
    Warn(device(), ebm::OutOfMemory(ebm::PictureBytes(ebm::PixelFormat::kBgr24, size.width(), size.height())));
    return false;
  }
  // Blue, green, red, top row first: the rows of Format_BGR888.
  const ebm::PixelTarget target{picture.bits(),
                                static_cast<std::size_t>(picture.bytesPerLine()),
                                ebm::RowOrder::kTopDown,
                                size.width(),
                                size.height(),
                                ebm::PixelFormat::kBgr24};
  if (!ebm::NormalizeDib(dib, target, emblem->work, sizeof emblem->work)) {
    return false;
  }
  *image = picture;
  return true;
}

bool EbmHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize || option == ImageFormat;
}

QVariant EbmHandler::option(ImageOption option) const {
  if (option == ScaledSize) {
    return scaledSize_;
  }
  if (option == ImageFormat) {
    return QImage::Format_BGR888;
  }
  if (option == Size) {
    // The header's size, the device left where it was.
    std::unique_ptr<Emblem> emblem = NewEmblem();
    if (emblem != nullptr && Open(device(), true, emblem.get()).kind == ebm::RefusalKind::kNone) {
      return QSize(emblem->dib.width, emblem->dib.height);
    }
  }
  return QVariant();
}

void EbmHandler::setOption(ImageOption option, const QVariant& value) {
  if (option == ScaledSize) {
    scaledSize_ = value.toSize();
  }
}

QImageIOPlugin::Capabilities EbmPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "ebm") {
    return CanRead;
  }
  if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable()) {
    return {};
  }
  return EbmHandler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* EbmPlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new EbmHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? QByteArray("ebm") : format);
  return handler;
}
