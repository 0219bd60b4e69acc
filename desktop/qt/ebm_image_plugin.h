// Guild emblems (*.ebm) for every program that reads pictures through Qt's
// image plugins (QImageReader, QImage::load): KDE's Gwenview, Dolphin's
// thumbnails, Okular, and any Qt application. One source serves Qt 5 and
// Qt 6.
//
// The format is "ebm" (the name decides), and a device whose first bytes
// are 78 9C is read as an emblem when no name says otherwise. Reading keeps
// the first 10000 bytes of the device (all an emblem may use), opens them
// with the core and decodes the picture straight into the QImage's rows:
// Format_BGR888 at the emblem's size, or at the size set with
// QImageReader::setScaledSize, sampled nearest-neighbour (so that a
// thumbnail of a 9999 x 9999 emblem costs memory for the thumbnail alone).
// A refused emblem reads as no picture; the core's words for it go to the
// logging category "dadazava.imageformats.ebm" as a warning, since
// QImageReader keeps its own error text. Nothing is shared between
// handlers: any number may read at once, each in its own thread.
#ifndef DADAZAVA_DESKTOP_QT_EBM_IMAGE_PLUGIN_H
#define DADAZAVA_DESKTOP_QT_EBM_IMAGE_PLUGIN_H

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSize>

class EbmHandler : public QImageIOHandler {
 public:
  bool canRead() const override;
  bool read(QImage* image) override;
  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant& value) override;

  // True when the device's next two bytes are 78 9C; nothing is consumed.
  static bool canRead(QIODevice* device);

 private:
  QSize scaledSize_;
};

class EbmPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "ebm.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

#endif
