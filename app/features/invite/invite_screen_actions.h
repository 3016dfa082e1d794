#pragma once

#include "features/common/screen_actions.h"
#include "features/invite/invite_rules.h"
#include "state/keyed_list_model.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace hv {

class Providers;

// Everything the invite screen does besides drawing: the code out of a typed or handed-over
// link, loading the preview (and taking the room key that came with the link), the card's
// rules, and redeeming. The screen navigates when openRoomRequested() is emitted. Every
// failure becomes `error`; no action lets one escape. A key is never put into a text this
// class exposes.
class InviteScreenActions : public hv::ScreenActions {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(
      QObject *providers READ providersObject WRITE setProvidersObject NOTIFY providersChanged)
  Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool redeeming READ redeeming NOTIFY cardChanged)
  Q_PROPERTY(bool keyImported READ keyImported NOTIFY cardChanged)
  Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY cardChanged)
  // The card, from the preview.
  Q_PROPERTY(QString badge READ badge NOTIFY cardChanged)
  Q_PROPERTY(QString roomName READ roomName NOTIFY cardChanged)
  Q_PROPERTY(QString roomTopic READ roomTopic NOTIFY cardChanged)
  // The roles text and tone: tone "plain", "pink" or "green".
  Q_PROPERTY(hv::KeyedListModel *chips READ chips CONSTANT)
  Q_PROPERTY(QString missingKeyText READ missingKeyText NOTIFY cardChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY cardChanged)
  // "green", "red" or "grey".
  Q_PROPERTY(QString statusTone READ statusTone NOTIFY cardChanged)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY cardChanged)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY cardChanged)
  // The link's key differs from the one stored for the room: the card asks before replacing.
  Q_PROPERTY(bool askReplaceKey READ askReplaceKey NOTIFY cardChanged)
  Q_PROPERTY(QString replaceKeyText READ replaceKeyText CONSTANT)

 public:
  using ScreenActions::ScreenActions;

  // `extractCode(text)`: the invitation code of a link or a bare code; empty when none.
  Q_INVOKABLE static QString extractCode(const QString &text) {
    return extractInviteCode(text).value_or(QString());
  }

  Providers *providers() const;
  void setProviders(Providers *providers);
  QObject *providersObject() const;
  void setProvidersObject(QObject *providers);

  const QString &codeText() const { return codeText_; }
  void setCodeText(const QString &text);
  bool loading() const { return loading_; }
  bool redeeming() const { return redeeming_; }
  bool keyImported() const { return keyImported_; }
  bool hasPreview() const { return preview_.has_value(); }
  const std::optional<InvitePreview> &preview() const { return preview_; }
  const InviteCard &card() const { return card_; }

  QString badge() const { return card_.badge; }
  QString roomName() const { return preview_ ? preview_->roomName : QString(); }
  QString roomTopic() const {
    return preview_ ? preview_->roomTopic.value_or(QString()) : QString();
  }
  KeyedListModel *chips() const { return chips_; }
  QString missingKeyText() const { return card_.missingKeyText; }
  QString statusText() const { return card_.statusText; }
  QString statusTone() const;
  QString buttonText() const { return card_.buttonText; }
  bool buttonEnabled() const { return card_.buttonEnabled; }
  bool askReplaceKey() const { return replacingKey_.has_value(); }
  QString replaceKeyText() const { return invite_texts::kReplaceKey; }

  // The screen opens with an optional code or link and an optional key (empty: none).
  Q_INVOKABLE void open(const QString &codeOrLink, const QString &key) { runOpen(codeOrLink, key); }
  // "Открыть": the code of the field; false (with the error) when there is none.
  Q_INVOKABLE bool submit();
  // The card's button: opens the room for a member, else redeems.
  Q_INVOKABLE void accept();
  Q_INVOKABLE void redeem() { runRedeem(); }
  // The answer to "заменить ключ?".
  Q_INVOKABLE void replaceKey() { runDecideKey(true); }
  Q_INVOKABLE void keepKey() { runDecideKey(false); }

  QCoro::Task<> runOpen(QString codeOrLink, QString key);
  QCoro::Task<> load(QString code);
  QCoro::Task<> runRedeem();
  QCoro::Task<> runDecideKey(bool replace);

 signals:
  void providersChanged();
  void codeTextChanged();
  void loadingChanged();
  void cardChanged();
  // Replace the invite screen by the room: `roomType` "voice" is a voice room.
  void openRoomRequested(const QString &roomType, const QString &roomPublicId,
                         const QString &roomName);

 private:
  // The key that goes with `code`: the one handed over or pasted with that code.
  QString keyFor(const QString &code) const;
  void setLoading(bool loading);
  void updateCard();
  // Removes the invitation kept for a sign-in, when it is this one, and its key.
  // Static: it runs on after the screen that started it may have gone.
  static QCoro::Task<> forgetPending(QPointer<Providers> providers, QString code);
  // Stores `key` as the preview's room key and rebuilds what reads it; false when the store
  // refused it.
  QCoro::Task<bool> storeRoomKey(InvitePreview preview, QString key);

  QPointer<Providers> providers_;
  QString codeText_;
  QString keyCode_;  // the code `key_` came with
  QString key_;
  bool loading_ = false;
  bool redeeming_ = false;
  bool keyImported_ = false;
  bool linkHadKey_ = false;
  std::optional<InvitePreview> preview_;
  std::optional<QString> replacingKey_;
  InviteCard card_;
  KeyedListModel *chips_ = new KeyedListModel({"text", "tone"}, this);
};

}  // namespace hv
