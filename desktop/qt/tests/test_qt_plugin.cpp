// The Qt image plugin in this process, through QImageReader as every Qt
// program reads pictures, with the built plugin alone on Qt's plugin path:
// every emblem of the builder's named sets, every test-data emblem and
// every sample, from a buffer by the format's name and by content, from a
// sequential device, and at scaled sizes, against the core's own picture
// of the same bytes; refusals in the core's words; readers in several
// threads at once.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qt/tests/qt_test_support.h"
#include "ebm/ebm.h"
#include "tests/support/emblem_builder.h"

namespace {

using fixture::Bytes;

// The warnings the plugin wrote in this thread.
thread_local std::vector<std::string> tWarnings;

void Collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && context.category != nullptr &&
      std::string(context.category) == "dadazava.imageformats.ebm") {
    tWarnings.push_back(message.toStdString());
  }
}

struct Source {
  std::string name;
  Bytes bytes;
};

std::vector<Source> AllSources() {
  std::vector<Source> out;
  for (fixture::NamedEmblem& e : fixture::AllEmblems()) {
    out.push_back({"set " + e.name, std::move(e.emblem)});
  }
  for (const char* dir : {DADAZAVA_TEST_DATA_DIR, SAMPLES_DIR}) {
    for (const auto& path : fixture::EmblemsBelow(dir)) {
      out.push_back({path.string(), fixture::ReadFileBytes(path.string())});
    }
  }
  return out;
}

enum class Way { kByName, kByContent, kSequentialByName, kSequentialByContent };

const char* WayName(Way way) {
  switch (way) {
    case Way::kByName: return "by name";
    case Way::kByContent: return "by content";
    case Way::kSequentialByName: return "sequential, by name";
    case Way::kSequentialByContent: return "sequential, by content";
  }
  return "?";
}

struct Read {
  QImage image;
  QImageReader::ImageReaderError error = QImageReader::UnknownError;
  QByteArray format;
  std::vector<std::string> warnings;
};

Read ReadEmblem(const Bytes& bytes, Way way, QSize scaled = QSize()) {
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  QBuffer plain;
  plain.setData(data);
  qt_test::SequentialBuffer sequential;
  sequential.setData(data);
  QIODevice* device = way == Way::kByName || way == Way::kByContent ? static_cast<QIODevice*>(&plain) : &sequential;
  device->open(QIODevice::ReadOnly);
  const bool byName = way == Way::kByName || way == Way::kSequentialByName;
  QImageReader reader(device, byName ? QByteArray("ebm") : QByteArray());
  if (scaled.isValid()) {
    reader.setScaledSize(scaled);
  }
  tWarnings.clear();
  Read out;
  out.format = reader.format();  // before the read: after it, the device has moved on
  out.image = reader.read();
  out.error = reader.error();
  out.warnings.swap(tWarnings);
  return out;
}

bool StartsWithSignature(const Bytes& bytes) {
  return bytes.size() >= 2 && ebm::HasEmblemSignature(bytes.data());
}

// The full picture sampled nearest-neighbour to w x h: each pixel the one
// under its centre, (2x + 1) W / 2w.
QImage Sampled(const QImage& full, int w, int h) {
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    const auto sy = static_cast<int>((2 * static_cast<long long>(y) + 1) * full.height() / (2LL * h));
    for (int x = 0; x < w; ++x) {
      const auto sx = static_cast<int>((2 * static_cast<long long>(x) + 1) * full.width() / (2LL * w));
      out.setPixel(x, y, full.pixel(sx, sy));
    }
  }
  return out;
}

TEST(QtPlugin, IsListedForReadingEbmAndImageXEbm) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("ebm"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-ebm"));
  EXPECT_FALSE(QImageWriter::supportedImageFormats().contains("ebm"));
}

TEST(QtPlugin, EverySourceReadsAsTheCoreDecodesIt) {
  const std::vector<Source> sources = AllSources();
  ASSERT_GT(sources.size(), 250u);
  int pictures = 0;
  int refused = 0;
  for (const Source& source : sources) {
    const qt_test::CorePicture want = qt_test::CoreDecode(source.bytes);
    want.picture.isNull() ? ++refused : ++pictures;
    for (Way way : {Way::kByName, Way::kByContent, Way::kSequentialByName, Way::kSequentialByContent}) {
      const std::string what = source.name + " (" + WayName(way) + ")";
      const bool byName = way == Way::kByName || way == Way::kSequentialByName;
      if (!byName && !StartsWithSignature(source.bytes)) {
        continue;  // not an emblem by its content: another format's, or none
      }
      const Read got = ReadEmblem(source.bytes, way);
      EXPECT_EQ(got.format, QByteArray("ebm")) << what;
      if (!want.picture.isNull()) {
        ASSERT_FALSE(got.image.isNull()) << what;
        EXPECT_EQ(got.image.format(), QImage::Format_BGR888) << what;
        EXPECT_EQ(qt_test::Difference(got.image, want.picture), "") << what;
        EXPECT_TRUE(got.warnings.empty()) << what;
      } else {
        EXPECT_TRUE(got.image.isNull()) << what;
        EXPECT_EQ(got.error, QImageReader::InvalidDataError) << what;
        EXPECT_EQ(got.warnings, std::vector<std::string>{want.words}) << what;
      }
    }
  }
  EXPECT_GT(pictures, 150);
  EXPECT_GT(refused, 40);
}

// setScaledSize is answered by the plugin itself: a picture of exactly that
// size, smaller or larger, each pixel the full picture's pixel under its
// centre; size() is the emblem's own, known before the read.
TEST(QtPlugin, ScaledSizesGiveNearestSamplingOfTheFullPicture) {
  int checked = 0;
  for (const Source& source : AllSources()) {
    const qt_test::CorePicture want = qt_test::CoreDecode(source.bytes);
    if (want.picture.isNull()) continue;
    const int w = want.picture.width();
    const int h = want.picture.height();
    const QSize sizes[] = {{1, 1}, {7, 5}, {w / 2 + 1, h / 3 + 1}, {w + 1, h},
                           {std::min(2 * w, 300), std::min(3 * h, 300)}, {128, 128}};
    for (const QSize& size : sizes) {
      const std::string what = source.name + " at " + std::to_string(size.width()) + " x " +
                               std::to_string(size.height());
      const Read got = ReadEmblem(source.bytes, Way::kByName, size);
      ASSERT_FALSE(got.image.isNull()) << what;
      EXPECT_EQ(qt_test::Difference(got.image, Sampled(want.picture, size.width(), size.height())), "") << what;
    }
    // From a sequential device, where the size is only looked at before
    // the read: one that hands over all it has at once, and one that hands
    // over 7 bytes a read, as a slow pipe does.
    const QByteArray data(reinterpret_cast<const char*>(source.bytes.data()), static_cast<int>(source.bytes.size()));
    for (const qint64 piece : {0, 7}) {
      qt_test::SequentialBuffer device;
      device.setData(data);
      device.setPiece(piece);
      device.open(QIODevice::ReadOnly);
      QImageReader reader(&device);
      EXPECT_EQ(reader.size(), QSize(w, h)) << source.name << " (sequential, pieces of " << piece << ")";
      reader.setScaledSize(QSize(5, 9));
      const QImage image = reader.read();
      EXPECT_EQ(qt_test::Difference(image, Sampled(want.picture, 5, 9)), "")
          << source.name << " (sequential, pieces of " << piece << ")";
    }
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

// A file: its name decides, and a file of another name is read by its
// content; a refusal's words name the file.
TEST(QtPlugin, AFileIsReadByItsNameOrByItsContent) {
  const Bytes emblem = fixture::ReadFileBytes(std::string(SAMPLES_DIR) + "/shield-8bit.ebm");
  const qt_test::CorePicture want = qt_test::CoreDecode(emblem);
  for (const char* name : {"shield.ebm", "shield.zz", "SHIELD"}) {
    fixture::TempFile file(emblem, name);
    QImageReader reader(QString::fromStdString(file.path()));
    EXPECT_TRUE(reader.canRead()) << name;
    EXPECT_EQ(reader.format(), QByteArray("ebm")) << name;
    EXPECT_EQ(qt_test::Difference(reader.read(), want.picture), "") << name;
    QImage loaded;
    EXPECT_TRUE(loaded.load(QString::fromStdString(file.path()))) << name;
    EXPECT_EQ(qt_test::Difference(loaded, want.picture), "") << name;
  }
  Bytes damaged = emblem;
  damaged.back() ^= 0x01;
  fixture::TempFile file(damaged, "damaged.ebm");
  QImageReader reader(QString::fromStdString(file.path()));
  tWarnings.clear();
  EXPECT_TRUE(reader.read().isNull());
  EXPECT_EQ(tWarnings, std::vector<std::string>{file.path() + ": " + qt_test::CoreDecode(damaged).words});
  // Zlib data that are no picture are not taken for one by content alone.
  fixture::TempFile text(fixture::Compress(Bytes(100, 'a')), "text.zz");
  tWarnings.clear();
  EXPECT_TRUE(QImage(QString::fromStdString(text.path())).isNull());
  EXPECT_EQ(tWarnings.size(), 1u);
}

// A size no image can hold is out of memory, in the core's words.
TEST(QtPlugin, AScaledSizeNoImageCanHoldIsOutOfMemory) {
  const Bytes emblem = fixture::ReadFileBytes(std::string(SAMPLES_DIR) + "/heart-24bit.ebm");
  // Three rows of 3 x 1073741823 bytes, each padded to 3221225472; one row
  // whose size does not fit in 32 bits.
  const std::pair<QSize, const char*> cases[] = {{QSize(INT_MAX / 2, 3), "9663676416"},
                                                 {QSize(INT_MAX, 1), "6442450944"}};
  for (const auto& [size, bytes] : cases) {
    const Read got = ReadEmblem(emblem, Way::kByName, size);
    EXPECT_TRUE(got.image.isNull()) << bytes;
    EXPECT_EQ(got.warnings, std::vector<std::string>{std::string("out of memory: there is not enough memory for "
                                                                 "the picture (") +
                                                     bytes + " bytes)"});
  }
}

// Handlers share nothing: eight threads read every sample and a share of
// the fixtures at once, whole and scaled, each with readers of its own.
TEST(QtPlugin, ReadersInSeveralThreadsAtOnceEachGetTheirPicture) {
  std::vector<Source> sources;
  for (Source& s : AllSources()) {
    if (s.name.rfind(SAMPLES_DIR, 0) == 0 || sources.size() % 4 == 0) sources.push_back(std::move(s));
  }
  std::vector<QImage> full;
  std::vector<QImage> small;
  for (const Source& s : sources) {
    full.push_back(qt_test::CoreDecode(s.bytes).picture);
    small.push_back(full.back().isNull() ? QImage() : Sampled(full.back(), 16, 16));
  }
  // Qt makes the plugin's one instance on the first read, under a lock of
  // its own that ThreadSanitizer cannot see inside Qt's build: made here,
  // before the threads start, it is only read in them.
  ReadEmblem(sources.front().bytes, Way::kByName);
  std::atomic<int> wrong{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
          const bool scaled = (i + static_cast<std::size_t>(t + round)) % 2 == 0;
          const Read got = ReadEmblem(sources[i].bytes, t % 2 == 0 ? Way::kByName : Way::kSequentialByContent,
                                      scaled ? QSize(16, 16) : QSize());
          const QImage& want = scaled ? small[i] : full[i];
          const bool same = want.isNull() ? got.image.isNull() : qt_test::Difference(got.image, want).empty();
          if (!same && (t % 2 == 0 || StartsWithSignature(sources[i].bytes))) ++wrong;
          ++reads;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(reads.load(), static_cast<int>(8 * 3 * sources.size()));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  // The built plugin alone: a plugin installed on the machine cannot stand in.
  const QByteArray path = qgetenv("QT_PLUGIN_PATH");
  if (!path.isEmpty()) {
    QCoreApplication::setLibraryPaths(QString::fromLocal8Bit(path).split(':'));
  }
  qInstallMessageHandler(Collect);
  return RUN_ALL_TESTS();
}
