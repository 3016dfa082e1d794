#include "state/chat/room_keyring.h"

#include "core/api_exception.h"
#include "core/async/notifier.h"
#include "core/storage/secure_store.h"

#include <QPointer>

namespace hv {
namespace {

// The ciphertext member of a message's envelope, which names what was opened. Not a copy:
// rows ask for it on every read, and a ciphertext may run to megabytes.
const Json *cipherOf(const ChatMessage &message) {
  if (!message.payload || !message.payload->is_object()) return nullptr;
  const auto ct = message.payload->find("ct");
  if (ct == message.payload->end() || ct->is_null()) return nullptr;
  return &*ct;
}

}  // namespace

RoomKeyring::RoomKeyring(SecureStore &store, QString roomPublicId, QObject *parent)
    : QObject(parent), store_(store), roomPublicId_(std::move(roomPublicId)) {}

RoomKeyring::~RoomKeyring() = default;

void RoomKeyring::install(std::optional<QByteArray> key) {
  key_ = std::move(key);
  ++generation_;
  opened_.clear();
  emit keyChanged();
}

QCoro::Task<> RoomKeyring::loadStored() {
  QPointer<RoomKeyring> self(this);
  auto storedPassphrase = store_.read(SecureKeys::e2eKey(roomPublicId_));
  const std::optional<QString> passphrase = co_await std::move(storedPassphrase);
  if (!self) throw HolderDisposed();
  if (!passphrase || passphrase->isEmpty()) co_return;
  const quint64 before = generation_;
  auto derivedKey = crypto_.deriveKey(*passphrase, roomPublicId_);
  const QByteArray key = co_await std::move(derivedKey);
  if (!self) throw HolderDisposed();
  // A key set or forgotten meanwhile is newer than the passphrase read before it.
  if (generation_ != before || key_ == key) co_return;
  install(key);
}

QCoro::Task<> RoomKeyring::set(QString passphrase) {
  if (passphrase.size() < kMinPassphraseLength) {
    throw ApiException(QStringLiteral("Ключ E2E должен быть не короче 8 символов."));
  }
  QPointer<RoomKeyring> self(this);
  auto derivedKey = crypto_.deriveKey(passphrase, roomPublicId_);
  const QByteArray key = co_await std::move(derivedKey);
  if (!self) throw HolderDisposed();
  // Stored first: a key the store refused would be gone at the next start while the room
  // looked saved, and messages sealed with it meanwhile could not be read again.
  auto storing = store_.write(SecureKeys::e2eKey(roomPublicId_), passphrase);
  co_await std::move(storing);
  if (!self) throw HolderDisposed();
  install(key);
}

QCoro::Task<QString> RoomKeyring::generate() {
  const QString passphrase = crypto_.randomPassphrase();
  auto setting = set(passphrase);
  co_await std::move(setting);
  co_return passphrase;
}

QCoro::Task<> RoomKeyring::forget() {
  QPointer<RoomKeyring> self(this);
  // Removed first: a passphrase the store kept would come back at the next start.
  auto removing = store_.remove(SecureKeys::e2eKey(roomPublicId_));
  co_await std::move(removing);
  if (!self) throw HolderDisposed();
  install(std::nullopt);
}

QCoro::Task<std::optional<RoomKeyring::Sealed>> RoomKeyring::seal(QString text) {
  if (!key_) co_return std::nullopt;
  const quint64 generation = generation_;
  auto sealing = crypto_.encrypt(*key_, text);
  Json envelope = co_await std::move(sealing);
  co_return Sealed{std::move(envelope), generation};
}

QCoro::Task<std::optional<QString>> RoomKeyring::decrypt(ChatMessage message) {
  if (!message.isE2e) co_return message.body;
  if (!message.payload || !key_) co_return std::nullopt;
  const QString key = chat::messageKey(message);
  const Json *const ct = cipherOf(message);
  if (auto it = opened_.constFind(key);
      ct && it != opened_.constEnd() && it->ct == *ct && it->text) {
    co_return it->text;
  }
  QPointer<RoomKeyring> self(this);
  const quint64 generation = generation_;
  auto opening = crypto_.decrypt(*key_, *message.payload);
  std::optional<QString> text = co_await std::move(opening);
  // A text opened with a key that has since changed must not land among the new key's.
  if (self && ct && generation_ == generation) record(key, *ct, text);
  co_return text;
}

ShownText RoomKeyring::shown(const MessageRef &entry) {
  const ChatMessage &m = entry->message;
  if (!m.isE2e) return {TextState::Plain, m.body};
  if (!key_) return {TextState::Locked, std::nullopt};
  const Json *const ct = cipherOf(m);
  if (!ct) return {TextState::Failed, std::nullopt};
  if (auto it = opened_.constFind(entry->key); it != opened_.constEnd() && it->ct == *ct) {
    if (!it->text) return {TextState::Failed, std::nullopt};
    return {TextState::Plain, it->text};
  }
  // Opened after the caller is done: a model must not change rows while it is read.
  if (!queued_.contains(entry->key)) {
    queued_.insert(entry->key);
    QMetaObject::invokeMethod(
        this, [this, entry]() { openQueued(entry); }, Qt::QueuedConnection);
  }
  return {TextState::Decrypting, std::nullopt};
}

QCoro::Task<> RoomKeyring::openQueued(MessageRef entry) {
  queued_.remove(entry->key);
  auto opening = decrypt(entry->message);
  co_await std::move(opening);
}

void RoomKeyring::remember(const ChatMessage &message, const QString &text, quint64 generation) {
  const Json *const ct = cipherOf(message);
  if (!message.isE2e || !ct || generation != generation_ || !key_) return;
  record(chat::messageKey(message), *ct, text);
}

void RoomKeyring::record(const QString &key, const Json &ct, std::optional<QString> text) {
  auto it = opened_.find(key);
  if (it != opened_.end() && it->ct == ct && it->text == text) return;
  opened_.insert(key, Opened{ct, std::move(text)});
  emit textChanged(key);
}

}  // namespace hv
