#include "platform/windows/windows_link_service.h"

#include "core/config.h"
#include "platform/windows/shell_integration.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <QtDebug>

#include <condition_variable>

namespace hv {

namespace {
// A later start waits this long for the running program's answer: long enough for a start-up
// that has not reached its event loop yet.
constexpr auto kHandOverTimeout = std::chrono::seconds(10);
// Less than that, so that the start keeps its links rather than both of them taking them, or
// neither.
constexpr auto kTakeTimeout = std::chrono::seconds(8);
}  // namespace

struct WindowsLinkService::Handing {
  std::mutex lock;
  std::condition_variable changed;
  bool closed = false;
};

WindowsLinkService::WindowsLinkService(QStringList startArguments, QObject *parent)
    : LinkService(parent),
      startArguments_(std::move(startArguments)),
      handing_(std::make_shared<Handing>()) {
  if (QCoreApplication *application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &WindowsLinkService::close);
  }
}

// The pipe's thread ends before this object does; a message it is waiting on goes unanswered.
WindowsLinkService::~WindowsLinkService() {
  close();
  pipe_.reset();
}

void WindowsLinkService::close() {
  const std::lock_guard<std::mutex> guard(handing_->lock);
  handing_->closed = true;
  handing_->changed.notify_all();
}

// On the pipe's thread.
bool WindowsLinkService::take(const QStringList &links) {
  enum class State { Waiting, Taken, Dropped };
  auto state = std::make_shared<State>(State::Waiting);
  const std::shared_ptr<Handing> handing = handing_;
  QPointer<WindowsLinkService> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, handing, state, links] {
        {
          const std::lock_guard<std::mutex> guard(handing->lock);
          if (*state != State::Waiting || handing->closed || !self) return;
          *state = State::Taken;
          handing->changed.notify_all();
        }
        for (const QString &link : links) emit self->linkReceived(link);
        emit self->activationRequested();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> guard(handing->lock);
  handing->changed.wait_for(guard, kTakeTimeout,
                            [&] { return *state != State::Waiting || handing->closed; });
  if (*state == State::Taken) return true;
  // The posted step, if it still runs, does nothing now.
  *state = State::Dropped;
  return false;
}

WindowsLinkService::Claim WindowsLinkService::claim() {
  win::LinkPipe::Arguments arguments;
  for (const QString &argument : std::as_const(startArguments_)) {
    arguments.push_back(argument.toStdString());
  }
  // Messages arrive on the pipe's thread; the signals go out on the UI loop. The pipe ends
  // (in the destructor) before this object does.
  pipe_ = std::make_unique<win::LinkPipe>([this](const win::LinkPipe::Arguments &received) {
    QStringList links;
    for (const std::string &link : received) links << QString::fromStdString(link);
    return take(links);
  });
  switch (pipe_->claim(win::LinkPipe::defaultName(), arguments, kHandOverTimeout)) {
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
