// The read test of KDE's image plugins, for emblems: every sample read
// through QImageReader by its file name, against the PNG of the same name
// in the reference folder, pixel for pixel.
//
//   read_test SAMPLES READ            the test (QT_PLUGIN_PATH names the built plugin)
//   read_test --write SAMPLES READ    writes the references: each sample
//                                     decoded by the core, not the plugin
//
// Every sample must have its PNG and every PNG its sample.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <vector>

#include "desktop/qt/tests/qt_test_support.h"

namespace {

std::vector<std::uint8_t> Bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

int Write(const QDir& samples, const QDir& read) {
  for (const QString& name : samples.entryList({"*.ebm"}, QDir::Files, QDir::Name)) {
    const qt_test::CorePicture core = qt_test::CoreDecode(Bytes(samples.filePath(name)));
    const QString png = read.filePath(QFileInfo(name).completeBaseName() + ".png");
    // 24-bit RGB: the PNG holds the colours and nothing else.
    if (core.picture.isNull() || !core.picture.convertToFormat(QImage::Format_RGB888).save(png, "png")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
      return 1;
    }
    std::printf("wrote %s\n", qPrintable(png));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  const bool write = !args.isEmpty() && args.first() == "--write";
  if (write) args.removeFirst();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: read_test [--write] SAMPLES READ\n");
    return 2;
  }
  const QDir samples(args[0]);
  const QDir read(args[1]);
  if (write) return Write(samples, read);

  const QByteArray path = qgetenv("QT_PLUGIN_PATH");
  if (!path.isEmpty()) {
    QCoreApplication::setLibraryPaths(QString::fromLocal8Bit(path).split(':'));
  }
  int passed = 0;
  int failed = 0;
  QStringList seen;
  for (const QString& name : samples.entryList({"*.ebm"}, QDir::Files, QDir::Name)) {
    const QString base = QFileInfo(name).completeBaseName();
    seen << base + ".png";
    QImageReader reader(samples.filePath(name));
    const QByteArray format = reader.format();  // before the read moves the device on
    const QImage got = reader.read();
    const QImage want(read.filePath(base + ".png"));
    std::string why;
    if (want.isNull()) {
      why = "no reference PNG";
    } else if (got.isNull()) {
      why = "not read: " + reader.errorString().toStdString();
    } else if (format != "ebm") {
      why = "read as " + format.toStdString();
    } else {
      why = qt_test::Difference(got, want);
    }
    if (why.empty()) {
      ++passed;
      std::printf("PASS %s\n", qPrintable(name));
    } else {
      ++failed;
      std::printf("FAIL %s: %s\n", qPrintable(name), why.c_str());
    }
  }
  for (const QString& png : read.entryList({"*.png"}, QDir::Files, QDir::Name)) {
    if (!seen.contains(png)) {
      ++failed;
      std::printf("FAIL %s: a reference with no sample\n", qPrintable(png));
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
