/*
 * Runs the harness with a certificate made on the spot by the openssl command and checks that both
 * the HTTP API and the WebSocket work over TLS. The certificate's paths go in through the harness
 * options, and trust goes through Qt's process-wide default configuration.
 */
#include "harness.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

using namespace hvtest;

namespace {

// Serves https and wss with a certificate that the client trusts explicitly.
TEST(Tls, HttpsAndWssWithATestCertificate) {
  QTemporaryDir dir;
  const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_TRUE(openssl.waitForFinished(60000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = saved;
  // The certificate is self-signed, so it acts as its own authority and replaces the CA list.
  trusting.setCaCertificates(QSslCertificate::fromPath(cert));
  QSslConfiguration::setDefaultConfiguration(trusting);

  auto o = Harness::defaults();
  o.tlsCert = cert.toStdString();
  o.tlsKey = key.toStdString();
  {
    // The inner block destroys the client and harness before the default configuration is
    // restored.
    Harness h(o);
    EXPECT_TRUE(h.base().starts_with("https://127.0.0.1:"));
    EXPECT_TRUE(h.wsUrl().starts_with("wss://127.0.0.1:"));
    auto u = h.user("Защищённый");
    auto me = h.get("/me", u.token);
    EXPECT_EQ(me.status, 200) << me.raw;
    auto cfg = h.get("/communication/realtime", u.token);
    EXPECT_EQ(cfg.body["scheme"], "wss");

    WsClient ws(h.wsUrl());
    EXPECT_TRUE(ws.connected());
    EXPECT_FALSE(ws.socketId().empty());
  }
  QSslConfiguration::setDefaultConfiguration(saved);
}

}  // namespace
