#pragma once

#include "data/models/chat_models.h"
#include "state/chat/message_list.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

namespace hv {

class Providers;

// The member's messages on their way to the service. Each optimistic copy is posted once;
// its outcome (the service's copy or the failure text) is kept until a state of the holder
// has shown it, so that a post that outlives a rebuild still ends its own bubble.
class ChatOutbox : public QObject {
  Q_OBJECT

 public:
  struct Send {
    ChatMessage optimistic;
    std::optional<ChatMessage> answer;  // the service's copy, once it confirmed
    std::optional<QString> error;       // once the post failed
    // The failure left open whether the service stored the post (no answer, or a server
    // fault): a copy of it may still come with a poll.
    bool outcomeUnknown = false;
    // The service's copy, when the realtime channel or a poll brought it before the answer.
    std::optional<ChatMessage> seen;
    // The cache generation the send began under (its answer is cached only under it).
    quint64 cacheGeneration = 0;
    // The newest server id the member knew of when it was posted: only a later copy can be
    // its own.
    std::optional<qint64> newestKnown;
    bool settled() const { return answer.has_value() || error.has_value(); }
  };

  ChatOutbox(Providers &providers, QString roomPublicId, QObject *parent = nullptr);
  ~ChatOutbox() override;

  // Holds `optimistic` from the moment it is shown; post() sends it once it is stored.
  void add(ChatMessage optimistic, quint64 cacheGeneration, std::optional<qint64> newestKnown);
  // Posts the held message with the id of the message it answers.
  void post(const QString &localId, std::optional<qint64> replyToId);
  const Send *find(const QString &localId) const;
  // A copy of the service confirmed the post before its answer came: a failing answer then
  // settles it with that copy instead of a failed bubble.
  void confirmedByCopy(const QString &localId, const ChatMessage &copy);
  // The local ids of every send not yet shown to the end, in the order posted.
  const QStringList &localIds() const { return order_; }
  // Its outcome reached a published state (or no longer concerns anyone).
  void forget(const QString &localId);

  // `list` as it shows `send` to `me`: the service's copy in place of the bubble, the
  // bubble failed, or the bubble still sending (put back when the list lacks it).
  static MessageList shownIn(const MessageList &list, const Send &send, std::optional<qint64> me,
                             bool canModerate);

 signals:
  // A send has its outcome; the holder shows it now or with its next value.
  void settled(const QString &localId);

 private:
  QCoro::Task<> postToService(QString localId, std::optional<qint64> replyToId);
  QCoro::Task<> markFailed(ChatMessage optimistic, quint64 cacheGeneration);
  QCoro::Task<> storeAnswer(ChatMessage optimistic, ChatMessage answer, quint64 cacheGeneration);

  Providers &providers_;
  QString roomPublicId_;
  QHash<QString, Send> sends_;
  QStringList order_;
};

}  // namespace hv
