#pragma once

#include "core/async/async_value.h"
#include "state/auth_controller.h"

#include <QtQml/qqml.h>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace hv {

class LinkService;
class Providers;

// The invitation a start was given on its command line.
struct InitialInvite {
  std::optional<QString> code;
  std::optional<QString> key;
  bool operator==(const InitialInvite &) const = default;
};

// The first argument that yields a non-empty invite code, with the key of that same link;
// later ones are ignored.
InitialInvite initialInviteFrom(const QStringList &arguments);

// The application root for the whole run: the pending invitation, invitation links from the
// command line and the link service, the home screen chosen from the sign-in state, and the
// room that a clicked toast asks for. It is also the one route of the window: every screen is
// a value of `Screen` with its QML file in one table (screenUrl), and whatever a section or
// screen opens goes through open(), which the root window answers by pushing that screen.
class HvApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(Screen home READ home NOTIFY homeChanged)
  Q_PROPERTY(QString pendingCode READ pendingCodeText NOTIFY pendingChanged)

 public:
  // Every screen of the window. Splash to Shell are home screens, at the bottom of the
  // navigator and chosen by the sign-in state; the others are pushed over them. A new screen
  // is a value here and its file in screenUrl().
  enum class Screen { Splash, Login, Access, Shell, Invite, Chat, VoiceRoom };
  Q_ENUM(Screen)

  // The screen's QML file; its module loads on the screen's first use.
  Q_INVOKABLE static QUrl screenUrl(hv::HvApp::Screen screen);
  // The screen of a room of the service's `type` ("voice" or a text room).
  static Screen roomScreen(const QString &roomType);

  // Starts the sign-in check (through the container) and the link handling. `links` may be
  // null: then only the command line brings invitations.
  HvApp(Providers &providers, InitialInvite initial, LinkService *links = nullptr,
        QObject *parent = nullptr);
  ~HvApp() override;

  // The instance the entry point made, handed to QML (which never owns it).
  static HvApp *instance() { return instance_; }
  static HvApp *create(QQmlEngine *, QJSEngine *);

  Providers &providers() const { return providers_; }
  Screen home() const { return home_; }
  const std::optional<QString> &pendingCode() const { return pendingCode_; }
  const std::optional<QString> &pendingKey() const { return pendingKey_; }
  const std::optional<QString> &lastOpenedInviteCode() const { return lastOpenedInviteCode_; }

  // The window has drawn its first frame: restore the stored pending invitation and store
  // the one from the command line, side by side. Only the first call counts.
  void firstFrameDrawn();

  // An invitation link (from a start or from the link service). Signed in, with or without
  // access: the invite screen is asked for at once. Otherwise it waits for the sign-in.
  void handleUri(const std::optional<QUrl> &uri);
  // Both never fail: the store's failures are swallowed, the in-memory values still count.
  QCoro::Task<> rememberPending(QString code, std::optional<QString> key);
  QCoro::Task<> restorePending();
  // The invite screen was opened for the pending invitation.
  void onInviteOpened();
  // A clicked toast: after the current frame, opens the room if signed in with access.
  void onOpenRoom(const QString &roomPublicId, const QString &roomName);

  // The one route: pushes `screen` with `properties` (its QML properties by name) over what is
  // shown, or replaces the screen on top (the invite screen after a redeem) when `replaceTop`.
  Q_INVOKABLE void open(hv::HvApp::Screen screen, const QVariantMap &properties = {},
                        bool replaceTop = false);
  // The typed openings of the screens that take arguments.
  // `roomType` is the service's room type: "voice" opens the voice room screen, anything else
  // the chat screen.
  Q_INVOKABLE void openRoom(const QString &roomType, const QString &roomPublicId,
                            const QString &roomName, bool replaceTop = false);
  Q_INVOKABLE void openChat(const QString &roomPublicId, const QString &roomName) {
    openRoom(QStringLiteral("text"), roomPublicId, roomName);
  }
  Q_INVOKABLE void openVoiceRoom(const QString &roomPublicId, const QString &roomName) {
    openRoom(QStringLiteral("voice"), roomPublicId, roomName);
  }
  // An invitation typed, pasted or opened from a section; `key` empty when none came along.
  Q_INVOKABLE void openInvite(const QString &codeOrLink, const QString &key = {});

  // The home screen for a sign-in state, given the one shown so far: a loading state keeps
  // whatever was shown (the splash before anything was published).
  static Screen homeFor(const AsyncValue<AuthState> &state, Screen shown);

 signals:
  void homeChanged();
  void pendingChanged();
  // The root window pushes `screen` (or replaces the top one) with `properties`.
  void openRequested(hv::HvApp::Screen screen, const QVariantMap &properties, bool replaceTop);
  void raiseWindowRequested();

 private:
  AuthController &auth() const;
  // The current sign-in value; none before the first result and while in error.
  const AuthState *currentAuth() const;
  QString pendingCodeText() const { return pendingCode_.value_or(QString()); }
  void setPending(std::optional<QString> code, std::optional<QString> key);
  // Re-reads the sign-in state: the home screen, and the pending invitation once signed in.
  void rebuild();
  void maybeOpenInvite();
  QCoro::Task<> initDeepLinks();

  static inline HvApp *instance_ = nullptr;

  Providers &providers_;
  const InitialInvite initial_;
  QPointer<LinkService> links_;
  std::optional<QString> pendingCode_;
  std::optional<QString> pendingKey_;
  std::optional<QString> lastOpenedInviteCode_;
  Screen home_ = Screen::Splash;
  bool firstFrameSeen_ = false;
};

}  // namespace hv
