#pragma once

#include "core/crypto/e2e_crypto.h"
#include "state/chat/message_list.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

namespace hv {

class SecureStore;

// What a row of an end-to-end room can show.
enum class TextState {
  Plain,       // readable: a plain body, or a text opened with the room key
  Decrypting,  // the key is there and the text is being opened
  Failed,      // the key does not open it (another passphrase, damaged envelope)
  Locked,      // no room key
};

struct ShownText {
  TextState state = TextState::Plain;
  std::optional<QString> text;  // only when Plain
};

// The key of one end-to-end room and the texts opened with it. The passphrase lives in the
// secure store; the derived key only here. Every change of what a message shows is
// signalled, so that the list updates the row at once.
class RoomKeyring : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMinPassphraseLength = 8;

  RoomKeyring(SecureStore &store, QString roomPublicId, QObject *parent = nullptr);
  ~RoomKeyring() override;

  bool hasKey() const { return key_.has_value(); }
  // Changes with every new or forgotten key: work begun under an older key drops its result.
  quint64 generation() const { return generation_; }

  // Derives the key of the stored passphrase, when one is stored. Store and derivation
  // failures reach the caller.
  QCoro::Task<> loadStored();
  // Derives the key of `passphrase` (used as given), stores the passphrase, then installs
  // the key: a store failure reaches the caller and leaves the key as it was.
  QCoro::Task<> set(QString passphrase);
  // A new random passphrase, set as above.
  QCoro::Task<QString> generate();
  // Removes the stored passphrase, then the key; a store failure leaves both.
  QCoro::Task<> forget();

  struct Sealed {
    Json envelope;
    quint64 generation = 0;
  };
  // `text` sealed under the current key; none without a key.
  QCoro::Task<std::optional<Sealed>> seal(QString text);

  // The text of a message for display: a plain body as it is; an encrypted one opened with
  // the key, none when there is no key or it does not open. A text opened once is kept
  // while the key and the ciphertext stay; a failure is tried again on the next call.
  QCoro::Task<std::optional<QString>> decrypt(ChatMessage message);
  // What a row shows now. An encrypted row not opened yet is opened right after.
  ShownText shown(const MessageRef &entry);
  // The member's own text of a message sealed under `generation`: known without opening.
  void remember(const ChatMessage &message, const QString &text, quint64 generation);

 signals:
  // What the message of this key shows changed.
  void textChanged(const QString &messageKey);
  // The key was set or forgotten: every encrypted row changes.
  void keyChanged();

 private:
  struct Opened {
    Json ct;
    std::optional<QString> text;  // none: the key did not open it
  };
  void install(std::optional<QByteArray> key);
  void record(const QString &key, const Json &ct, std::optional<QString> text);
  QCoro::Task<> openQueued(MessageRef entry);

  SecureStore &store_;
  QString roomPublicId_;
  E2eCrypto crypto_;
  std::optional<QByteArray> key_;
  quint64 generation_ = 0;
  QHash<QString, Opened> opened_;  // by message key
  QSet<QString> queued_;           // message keys whose opening is scheduled
};

}  // namespace hv
