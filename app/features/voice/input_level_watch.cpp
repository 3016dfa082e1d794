#include "features/voice/input_level_watch.h"

namespace hv {

InputLevelWatch::~InputLevelWatch() {
  if (counted_) counted_->removeInputLevelWatcher();
}

void InputLevelWatch::setHolder(VoiceController *holder) {
  if (holder_ == holder) return;
  holder_ = holder;
  recount();
  emit holderChanged();
}

void InputLevelWatch::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  recount();
  emit activeChanged();
}

void InputLevelWatch::recount() {
  VoiceController *watched = active_ ? holder_.data() : nullptr;
  if (watched == counted_) return;
  if (counted_) counted_->removeInputLevelWatcher();
  counted_ = watched;
  if (counted_) counted_->addInputLevelWatcher();
}

}  // namespace hv
