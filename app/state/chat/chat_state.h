#pragma once

#include "data/models/chat_models.h"
#include "state/chat/message_list.h"

#include <QList>
#include <QString>

#include <optional>

namespace hv {

// The published value of a text room's holder.
struct ChatState {
  ChatRoom room;
  QList<RoomMember> members;
  MessageList messages;  // display order, oldest first; may hold unconfirmed messages
  bool hasMore = false;
  bool loadingOlder = false;
  bool canModerate = false;
  bool e2eUnlocked = true;
  bool e2eKeySaved = false;
  bool realtimeConnected = false;
  std::optional<QString> typingName;

  // Given members replace the old values; `clearTyping` empties typingName whatever else is
  // given.
  struct Changes {
    std::optional<ChatRoom> room = std::nullopt;
    std::optional<QList<RoomMember>> members = std::nullopt;
    std::optional<MessageList> messages = std::nullopt;
    std::optional<bool> hasMore = std::nullopt;
    std::optional<bool> loadingOlder = std::nullopt;
    std::optional<bool> canModerate = std::nullopt;
    std::optional<bool> e2eUnlocked = std::nullopt;
    std::optional<bool> e2eKeySaved = std::nullopt;
    std::optional<bool> realtimeConnected = std::nullopt;
    std::optional<QString> typingName = std::nullopt;
    bool clearTyping = false;
  };
  ChatState copyWith(Changes changes) const {
    // Built field by field so that a replaced list is never copied first.
    ChatState next{
        .room = changes.room ? std::move(*changes.room) : room,
        .members = changes.members ? std::move(*changes.members) : members,
        .messages = changes.messages ? std::move(*changes.messages) : messages,
        .hasMore = changes.hasMore.value_or(hasMore),
        .loadingOlder = changes.loadingOlder.value_or(loadingOlder),
        .canModerate = changes.canModerate.value_or(canModerate),
        .e2eUnlocked = changes.e2eUnlocked.value_or(e2eUnlocked),
        .e2eKeySaved = changes.e2eKeySaved.value_or(e2eKeySaved),
        .realtimeConnected = changes.realtimeConnected.value_or(realtimeConnected),
        .typingName = typingName,
    };
    if (changes.clearTyping) {
      next.typingName.reset();
    } else if (changes.typingName) {
      next.typingName = std::move(changes.typingName);
    }
    return next;
  }
};

}  // namespace hv
