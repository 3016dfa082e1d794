// The chat holder's rows as screens name them: by their key.
#include "state/chat_controller.h"

namespace hv {

std::optional<ChatMessage> ChatController::messageForKey(const QString &key) const {
  if (!value()) return std::nullopt;
  const MessageRef entry = value()->messages.findKey(key);
  if (!entry) return std::nullopt;
  return entry->message;
}

bool ChatController::hasEncryptedMessages() const {
  if (!value()) return false;
  for (const ChatMessage &m : value()->messages) {
    if (m.isE2e && m.id) return true;
  }
  return false;
}

void ChatController::requestOlder() { loadOlder(); }

}  // namespace hv
