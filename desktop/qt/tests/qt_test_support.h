// What the Qt plugin's tests compare with: the core's own picture of an
// emblem, its words for a refusal, and a buffer that reads as a
// sequential device (a pipe, a socket, a download) does.
#ifndef DADAZAVA_DESKTOP_QT_TESTS_QT_TEST_SUPPORT_H
#define DADAZAVA_DESKTOP_QT_TESTS_QT_TEST_SUPPORT_H

#include <QByteArray>
#include <QIODevice>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace qt_test {

// The emblem opened by the core as a memory source of its bytes and
// decoded at its own size: Format_BGR888, top row first. For a refusal a
// null picture, and the core's words with their heading.
struct CorePicture {
  QImage picture;
  std::string words;
};
CorePicture CoreDecode(const std::vector<std::uint8_t>& bytes);

// Bytes read like a pipe's: no size, no seeking, each byte handed over
// once; peek still works, through QIODevice's own buffer. (A QBuffer that
// only says it is sequential reads from its start again and again.)
class SequentialBuffer : public QIODevice {
 public:
  void setData(const QByteArray& data) {
    data_ = data;
    at_ = 0;
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return data_.size() - at_ + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* into, qint64 most) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 at_ = 0;
};

// "" when the two pictures have the same size and the same red, green and
// blue in every pixel, else where they first differ.
std::string Difference(const QImage& got, const QImage& want);

}  // namespace qt_test

#endif
