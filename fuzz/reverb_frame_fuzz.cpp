// Feeds realtime frames to ReverbClient's frame handler. Each input is a sequence of frames
// separated by newlines, handed to one fresh client subscribed (without a socket) to a
// room channel; a frame whose first byte is 0x01 arrives as a binary frame.

#include "core/realtime/reverb_client.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

volatile std::size_t deliveredSink;  // keeps the work on delivered events observable

QCoro::Task<std::optional<QString>> sign(QString channel, QString socketId) {
  if (socketId.isEmpty()) co_return std::nullopt;
  co_return QStringLiteral("key:") + channel;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  hv::RealtimeConfig config;  // disabled: connect() only records the channel
  hv::ReverbClient client(&sign, config);
  std::size_t delivered = 0;
  QObject::connect(&client, &hv::ReverbClient::eventReceived, [&](const hv::RealtimeEvent &e) {
    delivered += e.event.size() + hv::dumpJson(e.data).size();
  });
  auto connecting = client.connect(QStringLiteral("private-chat.room.fuzz"));

  const QByteArray input =
      QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
  qsizetype start = 0;
  while (start <= input.size()) {
    qsizetype end = input.indexOf('\n', start);
    if (end < 0) end = input.size();
    const QByteArray frame = input.mid(start, end - start);
    const bool binary = !frame.isEmpty() && frame.front() == '\x01';
    client.handleFrame(binary ? frame.mid(1) : frame, !binary);
    start = end + 1;
  }
  client.dispose();
  deliveredSink = delivered;
  return 0;
}
