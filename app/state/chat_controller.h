#pragma once

#include "core/async/notifier.h"
#include "data/models/chat_models.h"
#include "state/chat/chat_messages_model.h"
#include "state/chat/chat_outbox.h"
#include "state/chat/chat_session.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_list.h"
#include "state/chat/room_keyring.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

namespace chat_texts {
inline const QString kRoomNotLive =
    QStringLiteral("Комната не обновляется, сообщение не отправлено. Нажмите «Повторить».");
}  // namespace chat_texts

class Providers;
class ReverbClient;

// The state of one text room: its detail, members and messages, kept current over the
// realtime channel or by polling, and the member's actions on it. The parts: the message
// list steps (chat/message_list), the rows for QML (chat/chat_messages_model), the live work
// of one build (chat/chat_session), the posts in flight (chat/chat_outbox) and the room key
// (chat/room_keyring). This class wires them and owns the published state: loading and live
// updates in chat_controller.cpp, the member's actions in chat_controller_actions.cpp, the
// rows by their key in chat_controller_rows.cpp.
//
// While the holder loads or shows an error, nothing publishes over it: a change that must
// not be lost (the outcome of a post) waits for the next build, which shows it.
//
// Screens name rows by their key (the model's "key" role) and find the message with
// messageForKey() (the chat screen's actions).
class ChatController : HV_HOLDER_BASE(NotifierBase, Notifier<ChatState>),
                       private ChatSession::Host {
  Q_OBJECT
  Q_PROPERTY(hv::ChatMessagesModel *messages READ messagesModel CONSTANT)
  Q_PROPERTY(QString roomPublicId READ roomPublicId CONSTANT)
  Q_PROPERTY(QString roomName READ roomName NOTIFY stateChanged)
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
  Q_PROPERTY(bool canModerate READ canModerate NOTIFY stateChanged)
  Q_PROPERTY(bool canInvite READ canInvite NOTIFY stateChanged)
  Q_PROPERTY(bool isE2e READ isE2e NOTIFY stateChanged)
  Q_PROPERTY(bool e2eUnlocked READ e2eUnlocked NOTIFY stateChanged)
  Q_PROPERTY(bool e2eKeySaved READ e2eKeySaved NOTIFY stateChanged)
  Q_PROPERTY(bool realtimeConnected READ realtimeConnected NOTIFY stateChanged)
  Q_PROPERTY(QString typingName READ typingName NOTIFY stateChanged)

 public:
  enum class Lifecycle { Resumed, Inactive, Paused, Hidden, Detached };
  // How far the device's clock and the service's may differ when a copy is matched to a post.
  static constexpr qint64 kClockMarginSecs = 120;

  ChatController(Providers &providers, QString roomPublicId);
  ~ChatController() override;

  const QString &roomPublicId() const { return roomPublicId_; }

  // Loading and live updates.
  QCoro::Task<> loadOlder();
  QCoro::Task<> markRead();  // never fails
  void didChangeAppLifecycleState(Lifecycle state);
  // Qt's application state: active resumes; inactive, hidden and suspended pause.
  void onApplicationStateChanged(Qt::ApplicationState state);

  // The member's actions.
  QCoro::Task<> send(QString text, std::optional<ChatMessage> replyTo = std::nullopt);
  // Sends a failed message again; the failed copy is removed once the new one is accepted.
  QCoro::Task<> retry(ChatMessage message);
  // Removes a failed message of this device (its bubble and cache row) without sending it.
  QCoro::Task<> discardFailed(QString localId);
  QCoro::Task<> editMessage(ChatMessage message, QString text);
  QCoro::Task<> deleteMessage(ChatMessage message);
  Q_INVOKABLE void notifyTyping();
  QCoro::Task<> refreshMembers();  // never fails
  QCoro::Task<> muteMember(qint64 userId);
  QCoro::Task<> unmuteMember(qint64 userId);
  QCoro::Task<> kickMember(qint64 userId);
  QCoro::Task<> banMember(qint64 userId);
  QCoro::Task<> setE2eKey(QString passphrase);
  QCoro::Task<QString> generateE2eKey();
  QCoro::Task<> forgetE2eKey();
  QCoro::Task<std::optional<QString>> decrypt(ChatMessage message);

  Q_INVOKABLE void requestOlder();
  // Opens the row's text when it is encrypted; the row changes when it opens.
  Q_INVOKABLE void decryptRow(int row);
  // The message of the row with this key in the current list; none when it is gone.
  std::optional<ChatMessage> messageForKey(const QString &key) const;

  // Merges `incoming` (from a poll or the realtime channel) into the state, replacing the
  // optimistic copies they confirm, then stores them.
  QCoro::Task<> addIncoming(QList<ChatMessage> incoming) override;
  // The service's flags replaced by what the current member may do with the message.
  ChatMessage decorate(ChatMessage message) const;

  // Observation for tests and the screen.
  ChatMessagesModel *messagesModel() { return &model_; }
  const RoomKeyring &keyring() const { return keyring_; }
  Providers &providers() const { return providers_; }
  // Whether the room holds end-to-end messages (its key is in use by others).
  Q_INVOKABLE bool hasEncryptedMessages() const;
  const ChatOutbox &outbox() const { return outbox_; }
  ChatSession *session() const { return session_.get(); }
  bool pollingActive() const { return session_ && session_->pollingActive(); }
  bool pollInFlight() const { return session_ && session_->pollInFlight(); }
  qint64 pollFailures() const { return session_ ? session_->pollFailures() : 0; }
  bool hasRoomKey() const { return keyring_.hasKey(); }
  ReverbClient *realtimeClient() const { return session_ ? session_->realtimeClient() : nullptr; }

  QString roomName() const { return value() ? value()->room.name : QString(); }
  bool hasMore() const { return value() && value()->hasMore; }
  bool loadingOlder() const { return value() && value()->loadingOlder; }
  bool canModerate() const { return value() && value()->canModerate; }
  bool canInvite() const { return value() && value()->room.canInvite; }
  bool isE2e() const { return value() && value()->room.isE2e; }
  bool e2eUnlocked() const { return value() && value()->e2eUnlocked; }
  bool e2eKeySaved() const { return value() && value()->e2eKeySaved; }
  // Only a live state is connected: a value kept under an error has no session behind it.
  bool realtimeConnected() const { return live() && live()->realtimeConnected; }
  QString typingName() const {
    return value() && value()->typingName ? *value()->typingName : QString();
  }

 signals:
  // The pending typing signal went out to the service.
  void typingSignalled();

 protected:
  QCoro::Task<ChatState> build() override;
  void setState(AsyncValue<ChatState> next) override;

 private:
  // The state when the holder shows a value of its current build; none while it loads or
  // shows an error, when changes must wait for the next build instead of publishing.
  const ChatState *live() const;
  void update(ChatState::Changes changes);
  std::optional<qint64> meId() const;
  bool signedIn() const;
  MessageList withOutbox(MessageList list, bool canModerate);
  void sendSettled(const QString &localId);
  void endSession();
  bool mayStandFor(const ChatMessage &copy, const ChatMessage &post) const;
  // Settles the oldest failed post of unknown outcome that `copy` (a message of the list, not
  // claimed yet) may stand for; false when there is none.
  bool settleUncertainWith(const ChatMessage &copy);
  // Fetches what followed the uncertain failure `localId` and lets its copy settle it.
  QCoro::Task<> findOwnCopy(QString localId);
  QCoro::Task<> storeIncoming(QList<ChatMessage> incoming, QStringList confirmedLocalIds);
  QCoro::Task<> deleteCachedByServerId(qint64 serverId);
  QCoro::Task<> deleteCachedByLocalId(QString localId);
  QCoro::Task<> moderate(QCoro::Task<> serviceCall);
  QCoro::Task<> openText(ChatMessage message);

  // ChatSession::Host
  bool showsData() const override { return live() != nullptr; }
  bool inForeground() const override;
  std::optional<qint64> memberId() const override { return meId(); }
  void realtimeStatusChanged(bool connected) override;
  void messageUpdated(const ChatMessage &message) override;
  void messageDeleted(qint64 id) override;
  void showTyping(std::optional<QString> name) override;

  Providers &providers_;
  QString roomPublicId_;
  RoomKeyring keyring_;
  ChatOutbox outbox_;
  ChatMessagesModel model_;
  std::unique_ptr<ChatSession> session_;
  // Failed posts whose outcome is unknown (no answer, or left "sending" by an earlier run): a
  // copy of the member's own that comes later settles one of them instead of standing beside
  // it. Each with the newest server id the member knew of when it was posted.
  QHash<QString, std::optional<qint64>> uncertainFailures_;
  // Server ids already taken as the copy of one of this device's posts: a copy settles one
  // post only.
  QSet<qint64> claimedIds_;
  // The cache generation of the sign-in this build runs under: its writes are dropped once
  // that member has signed out.
  quint64 cacheGeneration_ = 0;
  // Failed bubbles whose retry is under way.
  QSet<QString> retrying_;
  // Messages deleted while this holder lived: an answer fetched before the deletion must not
  // bring one back, to the list or to the cache.
  QSet<qint64> deletedIds_;
  QList<ChatMessage> withoutDeleted(QList<ChatMessage> messages) const;
  // The last state the application reported (none: foreground), and whether a build is
  // registered for the reports.
  std::optional<Lifecycle> lifecycle_;
  bool observingLifecycle_ = false;
};

}  // namespace hv
