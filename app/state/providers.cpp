/*
 * Creates the application's services and state holders on first request and hands out the same
 * object afterwards, with the repositories sharing one ApiClient. Holders are registered through
 * dependOnAuth(), which starts the auth holder before them. When the auth holder publishes,
 * authPublished() first clears what belonged to the previous member, then queues a single
 * rebuildDependants() that rebuilds the holders concerned. Chat and voice holders exist once per
 * room and ask to be rebuilt only when the identity changes. Drafts are kept here too, tied to the
 * member recorded in member_.
 */
#include "state/providers.h"

#include "core/async/clock.h"
#include "core/config.h"
#include "core/notifications.h"
#include "core/storage/secure_store.h"
#include "data/local/app_database.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/communication_repository.h"
#include "data/repositories/notification_repository.h"
#include "state/auth_controller.h"
#include "state/chat_controller.h"
#include "state/notifications_controller.h"
#include "state/rooms_controller.h"
#include "state/voice_controller.h"

namespace hv {

Providers::Providers(ProvidersOptions options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {}

Providers::~Providers() {
  // Holders first (they use the services), newest first.
  voices_.reset();
  chats_.reset();
  notifications_.reset();
  voiceRooms_.reset();
  rooms_.reset();
  auth_.reset();
  // The repositories go before the ApiClient they were built with. A secure store made here goes
  // later still, with the members, so it outlives the client using it.
  notificationRepository_.reset();
  communicationRepository_.reset();
  authRepository_.reset();
  api_.reset();
  database_.reset();
}

Clock &Providers::clock() { return options_.clock ? *options_.clock : Clock::instance(); }

// One passed in the options wins; otherwise a platform store is made once and owned here. toasts()
// chooses in the same way.
SecureStore &Providers::secureStore() {
  if (options_.secureStore) return *options_.secureStore;
  if (!ownStore_) ownStore_ = std::make_unique<PlatformSecureStore>();
  return *ownStore_;
}

HvLocalNotifications &Providers::toasts() {
  if (options_.toasts) return *options_.toasts;
  if (!ownToasts_) ownToasts_ = std::make_unique<NoDesktopToasts>();
  return *ownToasts_;
}

AppDatabase &Providers::database() {
  if (!database_) database_ = std::make_unique<AppDatabase>(options_.databasePath);
  return *database_;
}

ApiClient &Providers::apiClient() {
  if (!api_) {
    // Read only when the client is first made; an empty option falls back to the configured
    // address.
    const QString base =
        options_.apiBaseUrl.isEmpty() ? AppConfig::apiBaseUrl() : options_.apiBaseUrl;
    api_ = std::make_unique<ApiClient>(secureStore(), base, options_.timeouts);
  }
  return *api_;
}

AuthRepository &Providers::authRepository() {
  if (!authRepository_) authRepository_ = std::make_unique<AuthRepository>(apiClient());
  return *authRepository_;
}

CommunicationRepository &Providers::communicationRepository() {
  if (!communicationRepository_) {
    communicationRepository_ = std::make_unique<CommunicationRepository>(apiClient());
  }
  return *communicationRepository_;
}

NotificationRepository &Providers::notificationRepository() {
  if (!notificationRepository_) {
    notificationRepository_ = std::make_unique<NotificationRepository>(apiClient());
  }
  return *notificationRepository_;
}

AuthController &Providers::authController() {
  if (!auth_) {
    auth_ = std::make_unique<AuthController>(*this);
    // Connected before the start, so that the first published state already reaches
    // authPublished(). auth_ is set by then too, which authPublished() relies on and which keeps a
    // nested authController() call from making a second holder.
    connect(auth_.get(), &NotifierBase::stateChanged, this, &Providers::authPublished);
    auth_->ensureStarted();
  }
  return *auth_;
}

RoomsController &Providers::roomsController() {
  if (!rooms_) {
    rooms_ = std::make_unique<RoomsController>(*this);
    // The holder is stored before it starts, so a request for it during its start finds this one.
    dependOnAuth(*rooms_);
  }
  return *rooms_;
}

VoiceRoomsController &Providers::voiceRoomsController() {
  if (!voiceRooms_) {
    voiceRooms_ = std::make_unique<VoiceRoomsController>(*this);
    dependOnAuth(*voiceRooms_);
  }
  return *voiceRooms_;
}

NotificationsController &Providers::notificationsController() {
  if (!notifications_) {
    notifications_ = std::make_unique<NotificationsController>(*this);
    dependOnAuth(*notifications_);
  }
  return *notifications_;
}

ChatController &Providers::chatController(const QString &roomPublicId) {
  if (!chats_) {
    chats_ = std::make_unique<Family<ChatController>>(
        [this](const QString &key) { return std::make_unique<ChatController>(*this, key); });
  }
  // Only a new holder goes on to the lines below. Registering an existing one again would add a
  // second entry to dependants_ and rebuild it twice in each pass.
  ChatController *existing = chats_->find(roomPublicId);
  if (existing) return *existing;
  ChatController &holder = chats_->get(roomPublicId);
  // A child of the container, so that QML, which it is handed to, never takes it over; the
  // family still deletes it (a deleted child leaves its parent).
  holder.setParent(this);
  dependOnAuth(holder, AuthDependency::Identity);
  return holder;
}

ChatController *Providers::chatHolder(const QString &roomPublicId) {
  // Without a room there is no holder to make, and QML gets null.
  if (roomPublicId.isEmpty()) return nullptr;
  return &chatController(roomPublicId);
}

void Providers::invalidateChat(const QString &roomPublicId) {
  // Works on holders that exist already: a chat nobody has opened is not created just to be
  // rebuilt.
  if (!chats_) return;
  if (ChatController *holder = chats_->find(roomPublicId)) holder->rebuild();
}

void Providers::setViewedRoom(const QString &roomPublicId) {
  // Setting the same room again emits nothing.
  if (viewedRoom_ == roomPublicId) return;
  viewedRoom_ = roomPublicId;
  emit viewedRoomChanged();
}

VoiceController *Providers::voiceController(const QString &roomPublicId) {
  if (!voices_) {
    voices_ = std::make_unique<Family<VoiceController>>(
        [this](const QString &key) { return std::make_unique<VoiceController>(*this, key); });
  }
  if (VoiceController *existing = voices_->find(roomPublicId)) return existing;
  VoiceController &holder = voices_->get(roomPublicId);
  // The family owns it, never the QML engine that asks for it: as a child of the container
  // it is never taken over (a deleted child leaves its parent).
  holder.setParent(this);
  // Like the chat holders: a call must not drop each time the unread count is refreshed.
  dependOnAuth(holder, AuthDependency::Identity);
  // Sent for every state change of any voice holder, whether or not the answer of liveCall()
  // differs, so listeners have to ask again.
  connect(&holder, &NotifierBase::stateChanged, this, [this]() { emit liveCallChanged(); });
  return &holder;
}

VoiceController *Providers::liveCall() const {
  if (!voices_) return nullptr;
  VoiceController *found = nullptr;
  voices_->forEach([&found](const QString &, VoiceController &holder) {
    // forEach() runs through all the holders, so the test of found keeps the first match.
    if (!found && (holder.connected() || holder.connecting())) found = &holder;
  });
  return found;
}

QCoro::Task<> Providers::leaveLiveCalls() {
  if (!voices_) co_return;
  // Collected before the first leave(), because the family may change while a leave is awaited.
  // The QPointer turns null if a holder is deleted meanwhile, and the loop then skips it.
  QList<QPointer<VoiceController>> live;
  voices_->forEach([&live](const QString &, VoiceController &holder) {
    if (holder.live() || holder.connected() || holder.connecting()) live.append(&holder);
  });
  for (const QPointer<VoiceController> &holder : live) {
    if (!holder) continue;
    auto leaving = holder->leave();
    co_await std::move(leaving);
  }
}

void Providers::dependOnAuth(NotifierBase &holder, AuthDependency kind) {
  // Makes sure the auth holder exists and has been started before a holder that reads it starts.
  authController();
  dependants_.push_back({&holder, kind});
  holder.ensureStarted();
}

// Only these fields decide whether the identity changed. The unread count is not among them, so
// refreshing it leaves Identity holders alone.
Providers::AuthIdentity Providers::currentIdentity() {
  const AuthState *state = authController().value();
  if (!state) return {};
  return {.known = true,
          .status = int(state->status),
          .userId = state->user ? std::optional<qint64>(state->user->id) : std::nullopt,
          .access = state->communicationAccess};
}

namespace {
std::optional<qint64> signedInMember(AuthController &auth) {
  const AuthState *state = auth.value();
  if (!state || state->status != AuthStatus::Authenticated || !state->user) return std::nullopt;
  return state->user->id;
}
}  // namespace

QString Providers::draft(const QString &roomPublicId) const {
  // Being const, this does not create the auth holder; without one there is no member and no
  // draft.
  const std::optional<qint64> me = auth_ ? signedInMember(*auth_) : std::nullopt;
  // Between a change of sign-in and authPublished(), member_ still names the previous member. The
  // comparison keeps their drafts from being shown to the next one.
  if (!me || me != member_) return {};
  return drafts_.value(roomPublicId);
}

void Providers::setDraft(const QString &roomPublicId, const QString &text) {
  const std::optional<qint64> me = signedInMember(authController());
  if (!me || me != member_) return;
  // Blank text removes the draft; other text is stored as typed, with its outer spaces.
  if (text.trimmed().isEmpty()) {
    drafts_.remove(roomPublicId);
  } else {
    drafts_.insert(roomPublicId, text);
  }
}

void Providers::dropDraftIfSent(const QString &roomPublicId, const QString &sentText) {
  const auto it = drafts_.constFind(roomPublicId);
  // A draft "hi " is dropped once "hi" is sent, while one that has since become "hi there" stays.
  if (it != drafts_.constEnd() && it->trimmed() == sentText.trimmed()) drafts_.erase(it);
}

void Providers::authPublished() {
  // What the previous member left leaves with their sign-in: unsent texts, and toasts whose
  // click would open their rooms for the next one.
  const std::optional<qint64> member = signedInMember(*auth_);
  if (member != member_) {
    // Coming from nobody there is nothing to clear, since setDraft() refuses texts without a
    // member.
    if (member_) {
      drafts_.clear();
      toasts().forgetAll();
    }
    member_ = member;
  }
  // Several publications before the queued call runs lead to one rebuild. Queuing also keeps the
  // holders from being rebuilt inside the auth holder's own signal.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QMetaObject::invokeMethod(this, &Providers::rebuildDependants, Qt::QueuedConnection);
}

void Providers::rebuildDependants() {
  // Cleared first, so that a publication caused by the rebuilds below queues another pass instead
  // of being lost.
  rebuildQueued_ = false;
  // Compared once per turn: a member who signs out and in again within one turn is still
  // the same member with the same access.
  const AuthIdentity identity = currentIdentity();
  const bool identityChanged = identity != identity_;
  identity_ = identity;
  std::erase_if(dependants_, [](const Dependant &d) { return d.holder.isNull(); });
  // A copy, because a rebuild may request a new holder, and dependOnAuth() would then append to
  // the list being walked.
  const auto dependants = dependants_;
  for (const Dependant &d : dependants) {
    // An earlier rebuild in this pass may have led to this holder's deletion.
    if (!d.holder) continue;
    // If only the unread count changed, EveryValue holders are rebuilt and Identity holders keep
    // their state; after a sign-out both kinds are rebuilt.
    if (d.kind == AuthDependency::EveryValue || identityChanged) d.holder->rebuild();
  }
}

}  // namespace hv
