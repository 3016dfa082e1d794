#include "platform/windows/windows_link_service.h"

#include "core/config.h"
#include "platform/windows/shell_integration.h"

#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QtDebug>

namespace hv {

WindowsLinkService::WindowsLinkService(QStringList startArguments, QObject *parent)
    : LinkService(parent), startArguments_(std::move(startArguments)) {}

// The pipe's thread ends before this object does.
WindowsLinkService::~WindowsLinkService() { pipe_.reset(); }

WindowsLinkService::Claim WindowsLinkService::claim() {
  win::LinkPipe::Arguments arguments;
  for (const QString &argument : std::as_const(startArguments_)) {
    arguments.push_back(argument.toStdString());
  }
  QPointer<WindowsLinkService> self(this);
  // Messages arrive on the pipe's thread; the signals go out on the UI loop.
  pipe_ = std::make_unique<win::LinkPipe>([self](const win::LinkPipe::Arguments &received) {
    QStringList links;
    for (const std::string &link : received) links << QString::fromStdString(link);
    QMetaObject::invokeMethod(
        self.data(),
        [self, links] {
          if (!self) return;
          for (const QString &link : links) emit self->linkReceived(link);
          emit self->activationRequested();
        },
        Qt::QueuedConnection);
  });
  switch (pipe_->claim(win::LinkPipe::defaultName(), arguments)) {
    case win::LinkPipe::Claim::HandedOver:
      pipe_.reset();
      return Claim::HandedOver;
    case win::LinkPipe::Claim::Unavailable:
      pipe_.reset();
      return Claim::Unavailable;
    case win::LinkPipe::Claim::Listening:
      break;
  }
  // The running program is the one the shell should start for links.
  const std::string error = win::registerUrlProtocol(AppConfig::deepLinkScheme.toStdWString(),
                                                     win::currentExecutablePath());
  if (!error.empty()) qDebug().noquote() << QString::fromStdString(error);
  return Claim::Listening;
}

QCoro::Task<std::optional<QString>> WindowsLinkService::initialLink() {
  for (const QString &argument : std::as_const(startArguments_)) {
    if (QUrl(argument.trimmed()).scheme().toLower() == AppConfig::deepLinkScheme)
      co_return argument;
  }
  co_return std::nullopt;
}

}  // namespace hv
