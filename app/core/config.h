#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace hv {

// Fixed settings and the invite-link grammar. The link functions are pure and never throw:
// text they do not understand yields nullopt.
class AppConfig {
 public:
  static inline const QString deepLinkScheme = QStringLiteral("halvarn");
  static inline const QString kApiBaseUrlOption = QStringLiteral("--api-base-url=");

  // The API base URL: the build's setting unless overridden at start.
  static QString apiBaseUrl();
  // Accepts an HTTPS URL, or HTTP only towards a loopback host, so that a token never
  // crosses a network in the clear. Returns false (and keeps the old value) otherwise.
  static bool setApiBaseUrl(const QString &url);
  static bool isAcceptableBaseUrl(const QString &url);

  struct CommandLine {
    QStringList arguments;  // the arguments without the options consumed here
    QString error;          // non-empty when an option was refused
  };
  // Applies the start-up options (--api-base-url=URL) and returns the other arguments. A
  // start for a link (launch_arguments.h) applies none: its arguments are the link alone.
  static CommandLine applyCommandLine(const QStringList &arguments);

  static std::optional<QUrl> parseInviteUri(const QString &text);
  static std::optional<QString> inviteCodeFromUri(const std::optional<QUrl> &uri);
  static std::optional<QString> keyFromUri(const std::optional<QUrl> &uri);
  static QString withE2eKey(const QString &link, const QString &key);
  static QString withoutE2eKey(const QString &link);

  // Path segments percent-decoded; a leading "/" is dropped and an empty path has none,
  // while a trailing "/" leaves an empty last segment.
  static QStringList pathSegments(const QUrl &uri);
};

}  // namespace hv
