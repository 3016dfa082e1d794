#include "harness.h"
#include "http.h"

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

using namespace hvtest;

namespace {

struct RawAnswer {
  int status = 0;
  Json body;
};

// Answers parsed off a raw HTTP/1.1 byte stream (each answer carries a Content-Length).
std::vector<RawAnswer> parseAnswers(const QByteArray &stream) {
  std::vector<RawAnswer> out;
  qsizetype at = 0;
  while (true) {
    const qsizetype headEnd = stream.indexOf("\r\n\r\n", at);
    if (headEnd < 0) break;
    const QByteArray head = stream.mid(at, headEnd - at);
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n')) {
      if (line.toLower().startsWith("content-length:"))
        length = line.mid(15).trimmed().toLongLong();
    }
    if (stream.size() < headEnd + 4 + length) break;
    const QByteArray body = stream.mid(headEnd + 4, length);
    const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
    out.push_back(RawAnswer{
        statusLine.size() > 1 ? statusLine[1].toInt() : 0,
        body.isEmpty() ? Json(nullptr) : Json::parse(body.toStdString(), nullptr, false)});
    at = headEnd + 4 + length;
  }
  return out;
}

// Writes the bytes on one connection and collects `expected` answers (fewer if the server closes).
std::vector<RawAnswer> exchange(quint16 port, const QByteArray &bytes, std::size_t expected = 1) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  waitUntil([&] {
    return socket.state() == QAbstractSocket::ConnectedState ||
           socket.state() == QAbstractSocket::UnconnectedState;
  });
  socket.write(bytes);
  QByteArray received;
  waitUntil([&] {
    received += socket.readAll();
    return parseAnswers(received).size() >= expected ||
           socket.state() == QAbstractSocket::UnconnectedState;
  });
  received += socket.readAll();
  socket.abort();
  return parseAnswers(received);
}

QByteArray chunk(qint64 size) {
  return QByteArray::number(size, 16) + "\r\n" + QByteArray(size, ' ') + "\r\n";
}

TEST(RequestLimits, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  Harness h;
  const qint64 limit = hv::kMaxRequestBodyBytes;
  ASSERT_EQ(limit, 1024 * 1024);
  const QByteArray post =
      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  QByteArray smallChunks = chunked;
  for (int i = 0; i < 17; ++i) smallChunks += chunk(64 * 1024);  // 1088 KiB in all

  struct Case {
    const char *label;
    QByteArray request;
    int status;
    const char *code;
  } cases[] = {
      // The body is never sent: the answer comes from the declared length alone.
      {"declared one byte over",
       post + "Content-Length: " + QByteArray::number(limit + 1) + "\r\n\r\n", 413,
       "payload_too_large"},
      {"declared far over", post + "Content-Length: 99999999999\r\n\r\n", 413, "payload_too_large"},
      {"one chunk declared over", chunked + QByteArray::number(limit + 1, 16) + "\r\n", 413,
       "payload_too_large"},
      {"small chunks adding up", smallChunks, 413, "payload_too_large"},
      {"malformed length", post + "Content-Length: 12abc\r\n\r\n", 400, "bad_content_length"},
      {"conflicting lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400,
       "bad_content_length"},
      {"oversized head",
       "GET /api/me HTTP/1.1\r\nX-Padding: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n", 431,
       "headers_too_large"},
      // At the limit the request reaches the API (a body of blanks is an empty login form).
      {"exactly the limit",
       post + "Content-Length: " + QByteArray::number(limit) + "\r\n\r\n" + QByteArray(limit, ' '),
       422, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const auto answers = exchange(h.server().apiPort(), c.request);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, c.status);
    EXPECT_FALSE(answers[0].body.value("message", "").empty());
    if (c.code) {
      EXPECT_EQ(answers[0].body.value("code", ""), c.code);
    }
  }
}

TEST(RequestLimits, BodiesWithinTheLimitAreNotMistakenForHeads) {
  Harness h;
  // Read as a request head, this body would declare an oversized one.
  const QByteArray body = "x\r\nContent-Length: 99999999999\r\n\r\n";
  const QByteArray post =
      "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const QByteArray me = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char *label;
    QByteArray first;
  } cases[] = {
      {"declared length",
       post + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) +
                      "\r\n" + body.left(10) + "\r\n" + QByteArray::number(body.size() - 10, 16) +
                      "\r\n" + body.mid(10) + "\r\n0\r\n\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // Two requests back to back on one connection: the second one must be read as a request.
    const auto answers = exchange(h.server().apiPort(), c.first + me, 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 400);  // the body reached the API, which finds it is not JSON
    EXPECT_EQ(answers[0].body.value("code", ""), "invalid_json");
    EXPECT_EQ(answers[1].status, 401);
  }
}

TEST(RequestLimits, HttpClientsGet413ForOversizedBodies) {
  Harness h;
  auto u = h.user("Ольга");
  const std::string big(hv::kMaxRequestBodyBytes + 1, ' ');
  auto r = h.call("POST", "/communication/rooms", nullptr, u.token, big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.value("code", ""), "payload_too_large");
  // The client's next request, on a new connection, is served as usual.
  EXPECT_EQ(h.get("/me", u.token).status, 200);
}

}  // namespace
