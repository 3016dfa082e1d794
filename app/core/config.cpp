#include "core/config.h"

#include "core/launch_arguments.h"

#include <QHostAddress>
#include <QRegularExpression>

#ifndef HV_API_BASE_URL
#define HV_API_BASE_URL "https://api.halvarn.example/api"
#endif

namespace hv {
namespace {

QString &baseUrlSetting() {
  static QString value = QStringLiteral(HV_API_BASE_URL);
  return value;
}

bool isPlainAscii(const QString &text) {
  for (QChar c : text) {
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
  }
  return true;
}

bool isWebScheme(const QString &scheme) {
  return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool isInviteHost(const QString &host) {
  return host == QLatin1String("invite") || host == QLatin1String("pulse");
}

std::optional<QString> segmentAfter(const QStringList &segments, const QString &name) {
  const qsizetype i = segments.indexOf(name);
  if (i < 0 || i + 1 >= segments.size()) return std::nullopt;
  return segments.at(i + 1);
}

QString percentDecode(const QByteArray &encoded) { return QUrl::fromPercentEncoding(encoded); }

}  // namespace

QString AppConfig::apiBaseUrl() { return baseUrlSetting(); }

bool AppConfig::isAcceptableBaseUrl(const QString &text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool AppConfig::setApiBaseUrl(const QString &url) {
  if (!isAcceptableBaseUrl(url)) return false;
  QString value = url;
  while (value.endsWith(QLatin1Char('/'))) value.chop(1);
  baseUrlSetting() = value;
  return true;
}

AppConfig::CommandLine AppConfig::applyCommandLine(const QStringList &arguments) {
  CommandLine result;
  std::vector<std::string> commandLine;
  for (const QString &argument : arguments) commandLine.push_back(argument.toStdString());
  const LaunchArguments launch = launchArguments(commandLine);
  if (launch.forLink) {
    // The hosts pass on nothing but the link; whatever came beside one is not read here either.
    for (const std::string &link : launch.arguments)
      result.arguments << QString::fromStdString(link);
    if (launch.ignored > 0) {
      result.error =
          QStringLiteral("Параметры рядом со ссылкой не учитываются (%1)").arg(launch.ignored);
    }
    return result;
  }
  for (const QString &argument : arguments) {
    if (argument.startsWith(kApiBaseUrlOption)) {
      const QString url = argument.mid(kApiBaseUrlOption.size());
      if (!setApiBaseUrl(url)) {
        result.error = QStringLiteral(
                           "Адрес сервера отклонён: нужен https:// (http:// допустим только для "
                           "локального адреса): ") +
                       url;
      }
      continue;
    }
    result.arguments << argument;
  }
  return result;
}

QStringList AppConfig::pathSegments(const QUrl &uri) {
  QString path = uri.path(QUrl::FullyEncoded);
  if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  if (path.isEmpty()) return {};
  QStringList segments;
  for (const QString &raw : path.split(QLatin1Char('/'))) segments << percentDecode(raw.toLatin1());
  return segments;
}

std::optional<QUrl> AppConfig::parseInviteUri(const QString &text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || !isPlainAscii(trimmed)) return std::nullopt;
  const QUrl uri(trimmed, QUrl::StrictMode);
  if (!uri.isValid()) return std::nullopt;
  const QString scheme = uri.scheme().toLower();
  if (scheme == deepLinkScheme && isInviteHost(uri.host().toLower())) {
    const QStringList segments = pathSegments(uri);
    if (!segments.isEmpty() && !segments.last().isEmpty()) return uri;
  }
  if (isWebScheme(scheme)) {
    // An empty code ("…/invite/") invites nobody, as under the custom scheme.
    const std::optional<QString> code = inviteCodeFromUri(uri);
    if (code && !code->isEmpty()) return uri;
  }
  static const QRegularExpression bareCode(QStringLiteral("^[A-Za-z0-9]{8,}$"));
  if (bareCode.match(trimmed).hasMatch()) {
    return QUrl(deepLinkScheme + QStringLiteral("://invite/") + trimmed, QUrl::StrictMode);
  }
  return std::nullopt;
}

std::optional<QString> AppConfig::inviteCodeFromUri(const std::optional<QUrl> &uri) {
  if (!uri || !uri->isValid()) return std::nullopt;
  const QString scheme = uri->scheme().toLower();
  const QStringList segments = pathSegments(*uri);
  if (scheme == deepLinkScheme && isInviteHost(uri->host().toLower())) {
    if (segments.isEmpty()) return std::nullopt;
    return segments.last();
  }
  if (!isWebScheme(scheme)) return std::nullopt;
  if (auto code = segmentAfter(segments, QStringLiteral("invite"))) return code;
  return segmentAfter(segments, QStringLiteral("p"));
}

std::optional<QString> AppConfig::keyFromUri(const std::optional<QUrl> &uri) {
  if (!uri || !uri->hasFragment()) return std::nullopt;
  const QByteArray fragment = uri->fragment(QUrl::FullyEncoded).toLatin1();
  if (fragment.isEmpty()) return std::nullopt;
  if (fragment.startsWith("k=")) {
    const QString key = percentDecode(fragment.mid(2));
    if (key.isEmpty()) return std::nullopt;
    return key;
  }
  // Query form: like a query string, a later pair of the same name wins.
  std::optional<QString> key;
  for (const QByteArray &pair : fragment.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    QByteArray name = eq < 0 ? pair : pair.left(eq);
    QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    name.replace('+', ' ');
    value.replace('+', ' ');
    if (percentDecode(name) == QLatin1String("k")) key = percentDecode(value);
  }
  if (!key || key->isEmpty()) return std::nullopt;
  return key;
}

QString AppConfig::withE2eKey(const QString &link, const QString &key) {
  const QString base = withoutE2eKey(link);
  const QString trimmed = key.trimmed();
  if (trimmed.isEmpty()) return base;
  return base + QStringLiteral("#k=") +
         QString::fromLatin1(QUrl::toPercentEncoding(trimmed, QByteArrayLiteral("!*'()")));
}

QString AppConfig::withoutE2eKey(const QString &link) {
  const qsizetype hash = link.indexOf(QLatin1Char('#'));
  return hash < 0 ? link : link.left(hash);
}

}  // namespace hv
