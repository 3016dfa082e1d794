// The avatar: which addresses may be fetched, the initial that stands in for a picture,
// and the picture itself, served by a real HTTP server on 127.0.0.1.
#include "elements/avatar_rules.h"
#include "qml_fixture.h"
#include "scripted_http_server.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::test {
namespace {

TEST(AvatarInitial, FirstPerceivedCharacterOfTheTrimmedNameUpperCased) {
  const struct {
    QString name;
    QString initial;
  } cases[] = {
      {QStringLiteral("анна"), QStringLiteral("А")},
      {QStringLiteral("  \t\nzed "), QStringLiteral("Z")},
      {QString(), QStringLiteral("?")},
      {QStringLiteral(" \u00A0 \t"), QStringLiteral("?")},
      // A letter with a combining accent is one character.
      {QStringLiteral("e\u0301lan"), QStringLiteral("E\u0301")},
      // Emoji with a skin tone, and a family joined by zero-width joiners.
      {QStringLiteral("\U0001F44D\U0001F3FD Bob"), QStringLiteral("\U0001F44D\U0001F3FD")},
      {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 семья"),
       QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
      {QStringLiteral("<b>x</b>"), QStringLiteral("<")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AvatarRules::initialOf(c.name), c.initial) << c.name.toStdString();
  }
}

QByteArray pngOf(const QColor &color) {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class AvatarTest : public QmlFixture {
 protected:
  AvatarTest() {
    server.setHandler([this](const HttpRequest &request) -> std::optional<QByteArray> {
      const QByteArray path = request.path();
      if (path == "/face.png") return ScriptedHttpServer::answer(200, green, "image/png");
      if (path == "/page.html")
        return ScriptedHttpServer::answer(200, "<html></html>", "text/html");
      if (path == "/to-file") {
        return QByteArray("HTTP/1.1 302 Found\r\nLocation: ") + localFileUrl().toUtf8() +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      return ScriptedHttpServer::answer(404);
    });
    QFile file(folder.filePath(QStringLiteral("face.png")));
    if (file.open(QIODevice::WriteOnly)) file.write(green);
  }

  // Each test asks for fresh addresses: pictures stay cached for the whole run.
  QString http(const QString &path) {
    return QStringLiteral("http://127.0.0.1:%1%2?case=%3")
        .arg(server.port())
        .arg(path)
        .arg(++serial);
  }
  QString localFileUrl() const {
    return QUrl::fromLocalFile(folder.filePath(QStringLiteral("face.png"))).toString();
  }

  QQuickItem *avatar(const QString &url) {
    return show(QStringLiteral("HvAvatar { x: 20; y: 20; size: 64; radius: 20; name: 'мира'; "
                               "imageUrl: '%1' }")
                    .arg(url));
  }
  QObject *picture(QQuickItem *avatarItem) {
    for (QQuickItem *child : avatarItem->childItems()) {
      if (child->inherits("hv::RoundedImage")) return child;
    }
    return nullptr;
  }
  int status(QQuickItem *avatarItem) { return picture(avatarItem)->property("status").toInt(); }

  const QByteArray green = pngOf(QColor(0, 200, 0));
  ScriptedHttpServer server;
  QTemporaryDir folder;
  int serial = 0;
};

enum Status { Null, Loading, Ready, Error };

TEST_F(AvatarTest, OnlyAbsoluteHttpAddressesAreFetched) {
  const struct {
    const char *what;
    QString url;
    Status settles;  // Null: never fetched; Error: fetched, nothing to show
  } cases[] = {
      {"http picture", http(QStringLiteral("/face.png")), Ready},
      {"https is fetched too", QStringLiteral("https://127.0.0.1:%1/face.png").arg(closedPort()),
       Error},
      {"http answer that is no picture", http(QStringLiteral("/page.html")), Error},
      {"http 404", http(QStringLiteral("/gone.png")), Error},
      {"redirect to a local file", http(QStringLiteral("/to-file")), Error},
      {"script address", QStringLiteral("javascript:alert(1)"), Null},
      {"local file that exists", localFileUrl(), Null},
      {"local file named with a host",
       localFileUrl().replace(QStringLiteral("file://"), QStringLiteral("file://localhost")), Null},
      {"other scheme with a host", QStringLiteral("ftp://127.0.0.1:%1/face.png").arg(server.port()),
       Null},
      {"system file", QStringLiteral("file:///etc/passwd"), Null},
      {"program resource", QStringLiteral("qrc:/qt/qml/Halvarn/Elements/qmldir"), Null},
      {"relative path", QStringLiteral("face.png"), Null},
      {"scheme-relative", QStringLiteral("//127.0.0.1:%1/face.png").arg(server.port()), Null},
      {"no host", QStringLiteral("http:///face.png"), Null},
      {"inline data",
       QStringLiteral("data:image/png;base64,") + QString::fromLatin1(green.toBase64()), Null},
      {"empty", QString(), Null},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t requestsBefore = server.requests.size();
    QQuickItem *item = avatar(c.url);
    ASSERT_TRUE(item);
    if (c.settles == Null) {
      EXPECT_EQ(status(item), Null);
      EXPECT_EQ(server.requests.size(), requestsBefore) << "a refused address reached the network";
    } else {
      EXPECT_TRUE(waitUntil([&] { return status(item) == c.settles; }))
          << "status " << status(item);
    }
    const bool showsImage = c.settles == Ready;
    EXPECT_EQ(item->property("showsImage").toBool(), showsImage);
    // The initial stands in whenever there is no picture, and only then.
    EXPECT_EQ(visibleTextsShowing(item, QStringLiteral("М")).size(), showsImage ? 0 : 1);
    delete item;
  }
}

TEST_F(AvatarTest, PictureFillsTheRoundedTile) {
  QQuickItem *item = avatar(http(QStringLiteral("/face.png")));
  ASSERT_TRUE(waitUntil([&] { return status(item) == Ready; }));
  const QImage shot = grab();
  const QColor centre = shot.pixelColor(20 + 32, 20 + 32);
  EXPECT_GT(centre.green(), 150);
  EXPECT_LT(centre.red(), 60);
  // The corner lies outside the rounded tile and keeps the window's background.
  const QColor corner = shot.pixelColor(20, 20);
  EXPECT_LT(corner.green(), 40);
}

TEST_F(AvatarTest, ChangingTheAddressDropsThePictureAtOnce) {
  QQuickItem *item = avatar(http(QStringLiteral("/face.png")));
  ASSERT_TRUE(waitUntil([&] { return status(item) == Ready; }));
  item->setProperty("imageUrl", QStringLiteral("file:///etc/passwd"));
  EXPECT_EQ(status(item), Null);
  EXPECT_FALSE(item->property("showsImage").toBool());
  EXPECT_EQ(visibleTextsShowing(item, QStringLiteral("М")).size(), 1);
}

TEST_F(AvatarTest, OneAddressIsFetchedOnceForManyAvatars) {
  const QString url = http(QStringLiteral("/face.png"));
  QList<QQuickItem *> items;
  for (int i = 0; i < 4; ++i) items.push_back(avatar(url));
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(items.begin(), items.end(),
                       [&](QQuickItem *i) { return status(i) == Ready; });
  }));
  QQuickItem *later = avatar(url);
  EXPECT_EQ(status(later), Ready) << "a cached picture shows without waiting";
  EXPECT_EQ(server.requests.size(), 1u);
}

}  // namespace
}  // namespace hv::test
