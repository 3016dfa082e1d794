#pragma once

#include "core/api_client.h"
#include "core/async/notifier.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace hv {

class AppDatabase;
class AuthController;
class AuthRepository;
class ChatController;
class Clock;
class CommunicationRepository;
class HvLocalNotifications;
class NotificationRepository;
class NotificationsController;
class NotifierBase;
class RoomsController;
class SecureStore;
class VoiceController;
class VoiceMedia;
class VoiceRoomsController;

struct ProvidersOptions {
  QString apiBaseUrl;  // empty: the application's setting
  ApiTimeouts timeouts;
  std::optional<QString> databasePath;     // none: "halvarn.sqlite" in the documents folder
  SecureStore *secureStore = nullptr;      // none: the platform's protected storage
  HvLocalNotifications *toasts = nullptr;  // none: no desktop toasts
  Clock *clock = nullptr;                  // none: the application clock
  VoiceMedia *voiceMedia = nullptr;        // none: voice calls cannot connect
};

// Owns every service and state holder of the run. Each is made on first use and lives until
// the container ends. Holders that depend on the sign-in state are rebuilt after a new
// sign-in value: the lists (rooms, voice rooms, notifications) after every value, also one
// whose content did not change; the holders of one room (chat) only when who is signed in
// changes (another member, signed out, access granted or taken), since rebuilding them drops
// paged-back history, the live connection and the derived room key. Several values
// published within one turn of the event loop give one rebuild.
class Providers : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("state/auth_controller.h")
  Q_MOC_INCLUDE("state/rooms_controller.h")
  Q_MOC_INCLUDE("state/notifications_controller.h")
  Q_MOC_INCLUDE("state/voice_controller.h")
  Q_MOC_INCLUDE("state/chat_controller.h")
  Q_PROPERTY(hv::AuthController *auth READ authPointer CONSTANT)
  Q_PROPERTY(hv::RoomsController *rooms READ roomsPointer CONSTANT)
  Q_PROPERTY(hv::VoiceRoomsController *voiceRooms READ voiceRoomsPointer CONSTANT)
  Q_PROPERTY(hv::NotificationsController *notifications READ notificationsPointer CONSTANT)
  // The voice holder of the call that runs, for the shell's call bar.
  Q_PROPERTY(hv::VoiceController *liveCall READ liveCall NOTIFY liveCallChanged)
  // The text room whose chat screen the member is looking at (empty: none): no toast is
  // raised for it while the window is active.
  Q_PROPERTY(QString viewedRoom READ viewedRoom WRITE setViewedRoom NOTIFY viewedRoomChanged)

 public:
  explicit Providers(ProvidersOptions options = {}, QObject *parent = nullptr);
  ~Providers() override;

  Clock &clock();
  SecureStore &secureStore();
  AppDatabase &database();
  ApiClient &apiClient();
  AuthRepository &authRepository();
  CommunicationRepository &communicationRepository();
  NotificationRepository &notificationRepository();
  HvLocalNotifications &toasts();

  AuthController &authController();
  RoomsController &roomsController();
  VoiceRoomsController &voiceRoomsController();
  NotificationsController &notificationsController();
  // The chat holder of a text room: one per room public id for the life of the container.
  ChatController &chatController(const QString &roomPublicId);
  // The same for QML (owned by the family, never by the engine).
  Q_INVOKABLE hv::ChatController *chatHolder(const QString &roomPublicId);
  // Discards a room's chat state and builds it anew (the error panel's retry, a room key
  // that arrived with an invitation); nothing when the room has no holder yet.
  Q_INVOKABLE void invalidateChat(const QString &roomPublicId);
  // What the member typed in a room and did not send, for the run. Drafts belong to the
  // member who wrote them: none is kept while nobody is signed in, and a new sign-in starts
  // with none.
  Q_INVOKABLE QString draft(const QString &roomPublicId) const;
  Q_INVOKABLE void setDraft(const QString &roomPublicId, const QString &text);
  // The draft of the room goes when it is the text that was just sent.
  void dropDraftIfSent(const QString &roomPublicId, const QString &sentText);
  QString viewedRoom() const { return viewedRoom_; }
  void setViewedRoom(const QString &roomPublicId);
  // The voice holder of a voice room: one per room public id for the life of the container,
  // so that a call goes on when its screen closes.
  Q_INVOKABLE hv::VoiceController *voiceController(const QString &roomPublicId);
  VoiceMedia *voiceMedia() const { return options_.voiceMedia; }
  // Leaves every running call, telling the service (before signing out, and at the end of
  // the program). Never fails.
  QCoro::Task<> leaveLiveCalls();
  // The voice holder whose call runs or is being joined, if any.
  VoiceController *liveCall() const;

  enum class AuthDependency {
    EveryValue,  // rebuilt after every publication of the sign-in state
    Identity,    // rebuilt only when who is signed in, or their access, changes
  };
  void dependOnAuth(NotifierBase &holder, AuthDependency kind = AuthDependency::EveryValue);

 signals:
  void liveCallChanged();
  void viewedRoomChanged();

 private:
  AuthController *authPointer() { return &authController(); }
  RoomsController *roomsPointer() { return &roomsController(); }
  VoiceRoomsController *voiceRoomsPointer() { return &voiceRoomsController(); }
  NotificationsController *notificationsPointer() { return &notificationsController(); }
  void authPublished();
  void rebuildDependants();

  ProvidersOptions options_;
  std::unique_ptr<SecureStore> ownStore_;
  std::unique_ptr<HvLocalNotifications> ownToasts_;
  std::unique_ptr<AppDatabase> database_;
  std::unique_ptr<ApiClient> api_;
  std::unique_ptr<AuthRepository> authRepository_;
  std::unique_ptr<CommunicationRepository> communicationRepository_;
  std::unique_ptr<NotificationRepository> notificationRepository_;
  std::unique_ptr<AuthController> auth_;
  std::unique_ptr<RoomsController> rooms_;
  std::unique_ptr<VoiceRoomsController> voiceRooms_;
  std::unique_ptr<NotificationsController> notifications_;
  std::unique_ptr<Family<ChatController>> chats_;
  std::unique_ptr<Family<VoiceController>> voices_;
  struct Dependant {
    QPointer<NotifierBase> holder;
    AuthDependency kind;
  };
  // What decides an identity dependant's rebuild: no value yet, or status, member and access.
  struct AuthIdentity {
    bool known = false;
    int status = 0;
    std::optional<qint64> userId;
    bool access = false;
    bool operator==(const AuthIdentity &) const = default;
  };
  AuthIdentity currentIdentity();

  std::vector<Dependant> dependants_;
  QString viewedRoom_;
  std::optional<qint64> member_;  // who is signed in, as last published
  QHash<QString, QString> drafts_;
  AuthIdentity identity_;
  bool rebuildQueued_ = false;
};

}  // namespace hv
