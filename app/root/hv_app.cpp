#include "root/hv_app.h"

#include "core/config.h"
#include "core/link_service.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "state/providers.h"

#include <QJSEngine>

namespace hv {
namespace {

std::optional<QString> nonEmpty(std::optional<QString> text) {
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

InitialInvite initialInviteFrom(const QStringList &arguments) {
  for (const QString &argument : arguments) {
    const std::optional<QUrl> uri = AppConfig::parseInviteUri(argument);
    const std::optional<QString> code = nonEmpty(AppConfig::inviteCodeFromUri(uri));
    if (code) return {code, nonEmpty(AppConfig::keyFromUri(uri))};
  }
  return {};
}

HvApp::HvApp(Providers &providers, InitialInvite initial, LinkService *links, QObject *parent)
    : QObject(parent),
      providers_(providers),
      initial_(std::move(initial)),
      links_(links),
      pendingCode_(initial_.code),
      pendingKey_(initial_.code ? initial_.key : std::nullopt) {
  if (!instance_) instance_ = this;
  // The first read of the sign-in state starts the check of the stored sign-in.
  connect(&auth(), &NotifierBase::stateChanged, this, &HvApp::rebuild);
  rebuild();
  auto linking = initDeepLinks();
  providers_.toasts().setOpenRoomHandler(
      [self = QPointer<HvApp>(this)](const QString &roomPublicId, const QString &roomName) {
        if (self) self->onOpenRoom(roomPublicId, roomName);
      });
}

HvApp::~HvApp() {
  if (instance_ == this) instance_ = nullptr;
}

HvApp *HvApp::create(QQmlEngine *, QJSEngine *) {
  if (instance_) QJSEngine::setObjectOwnership(instance_, QJSEngine::CppOwnership);
  return instance_;
}

AuthController &HvApp::auth() const { return providers_.authController(); }

const AuthState *HvApp::currentAuth() const {
  const AsyncValue<AuthState> &state = auth().state();
  return state.hasError() ? nullptr : state.valueOrNull();
}

HvApp::Screen HvApp::homeFor(const AsyncValue<AuthState> &state, Screen shown) {
  if (state.isLoading()) return shown;
  if (state.hasError() || !state.hasValue()) return Screen::Login;
  switch (state.valueOrNull()->status) {
    case AuthStatus::Unauthenticated:
      return Screen::Login;
    case AuthStatus::NoAccess:
      return Screen::Access;
    case AuthStatus::Authenticated:
      return Screen::Shell;
  }
  return Screen::Login;
}

void HvApp::rebuild() {
  const Screen next = homeFor(auth().state(), home_);
  if (next != home_) {
    home_ = next;
    emit homeChanged();
  }
  // A member without access is sent to open an invitation, so a pending one opens for them
  // too.
  if (home_ == Screen::Shell || home_ == Screen::Access) maybeOpenInvite();
}

void HvApp::setPending(std::optional<QString> code, std::optional<QString> key) {
  pendingCode_ = std::move(code);
  pendingKey_ = std::move(key);
  emit pendingChanged();
  rebuild();
}

void HvApp::maybeOpenInvite() {
  if (!pendingCode_) return;
  const QString code = *pendingCode_;
  if (code == lastOpenedInviteCode_) return;
  lastOpenedInviteCode_ = code;
  const std::optional<QString> key = pendingKey_;
  // Never during a build: after the current frame.
  QMetaObject::invokeMethod(
      this,
      [this, code, key] {
        // The key in memory goes along: a store that could not keep it loses nothing.
        std::optional<QString> handed = key;
        if (pendingCode_ == code && pendingKey_) handed = pendingKey_;
        onInviteOpened();
        openInvite(code, handed.value_or(QString()));
      },
      Qt::QueuedConnection);
}

void HvApp::onInviteOpened() { setPending(std::nullopt, std::nullopt); }

void HvApp::handleUri(const std::optional<QUrl> &uri) {
  const std::optional<QString> code = nonEmpty(AppConfig::inviteCodeFromUri(uri));
  if (!code) return;
  const std::optional<QString> key = nonEmpty(AppConfig::keyFromUri(uri));
  const AuthState *state = currentAuth();
  if (state && state->status != AuthStatus::Unauthenticated) {
    openInvite(*code, key.value_or(QString()));
    return;
  }
  setPending(code, key);
  auto remembering = rememberPending(*code, key);
}

QCoro::Task<> HvApp::rememberPending(QString code, std::optional<QString> key) {
  QPointer<HvApp> self(this);
  SecureStore &store = providers_.secureStore();
  try {
    // The key first: a stored code then always finds its key, even when the run ends between
    // the two writes.
    if (key && !key->isEmpty()) {
      auto writingKey = store.write(SecureKeys::pendingE2eKey(code), *key);
      co_await std::move(writingKey);
      if (!self) co_return;
    }
    auto writingCode = store.write(SecureKeys::kPendingInviteCode, code);
    co_await std::move(writingCode);
  } catch (...) {
    // The pending invitation in memory still serves this run.
  }
}

QCoro::Task<> HvApp::restorePending() {
  QPointer<HvApp> self(this);
  SecureStore &store = providers_.secureStore();
  std::optional<QString> code;
  std::optional<QString> key;
  try {
    auto readingCode = store.read(SecureKeys::kPendingInviteCode);
    code = nonEmpty(co_await std::move(readingCode));
    if (!self || !code) co_return;
    auto readingKey = store.read(SecureKeys::pendingE2eKey(*code));
    key = nonEmpty(co_await std::move(readingKey));
  } catch (...) {
    co_return;
  }
  if (!self) co_return;
  // What the command line or a link brought wins; a stored key is taken only for its own
  // code, never paired with another invitation.
  if (!pendingCode_) {
    setPending(code, key);
  } else if (*pendingCode_ == *code && !pendingKey_ && key) {
    setPending(pendingCode_, key);
  }
}

void HvApp::firstFrameDrawn() {
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  auto restoring = restorePending();
  if (initial_.code) {
    auto remembering = rememberPending(*initial_.code, initial_.key);
  }
}

void HvApp::onOpenRoom(const QString &roomPublicId, const QString &roomName) {
  QMetaObject::invokeMethod(
      this,
      [this, roomPublicId, roomName] {
        const AuthState *state = currentAuth();
        if (state && state->status == AuthStatus::Authenticated) openChat(roomPublicId, roomName);
      },
      Qt::QueuedConnection);
}

QUrl HvApp::screenUrl(Screen screen) {
  switch (screen) {
    case Screen::Splash:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/Splash.qml"));
    case Screen::Login:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Auth/LoginScreen.qml"));
    case Screen::Access:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Access/AccessScreen.qml"));
    case Screen::Shell:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Shell/MainShell.qml"));
    case Screen::Invite:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Invite/InviteScreen.qml"));
    case Screen::Chat:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Chat/ChatScreen.qml"));
    case Screen::VoiceRoom:
      return QUrl(QStringLiteral("qrc:/qt/qml/Halvarn/Voice/VoiceRoomScreen.qml"));
  }
  return {};
}

HvApp::Screen HvApp::roomScreen(const QString &roomType) {
  return roomType == QStringLiteral("voice") ? Screen::VoiceRoom : Screen::Chat;
}

void HvApp::open(Screen screen, const QVariantMap &properties, bool replaceTop) {
  emit openRequested(screen, properties, replaceTop);
}

void HvApp::openRoom(const QString &roomType, const QString &roomPublicId, const QString &roomName,
                     bool replaceTop) {
  if (roomPublicId.isEmpty()) return;
  open(roomScreen(roomType),
       {{QStringLiteral("roomPublicId"), roomPublicId}, {QStringLiteral("roomName"), roomName}},
       replaceTop);
}

void HvApp::openInvite(const QString &codeOrLink, const QString &key) {
  open(Screen::Invite, {{QStringLiteral("code"), codeOrLink}, {QStringLiteral("key"), key}});
}

QCoro::Task<> HvApp::initDeepLinks() {
  QPointer<HvApp> self(this);
  QPointer<LinkService> links = links_;
  if (!links) co_return;
  try {
    auto reading = links->initialLink();
    const std::optional<QString> initial = co_await std::move(reading);
    if (!self || !links) co_return;
    if (initial) handleUri(AppConfig::parseInviteUri(*initial));
    connect(links, &LinkService::linkReceived, this,
            [this](const QString &link) { handleUri(AppConfig::parseInviteUri(link)); });
    connect(links, &LinkService::activationRequested, this, &HvApp::raiseWindowRequested);
  } catch (...) {
    // Without the link service only the command line brings invitations.
  }
}

}  // namespace hv
