#pragma once

#include "core/link_service.h"
#include "platform/windows/link_pipe.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace hv {

// The link service of Windows: the shell starts the program with the link as its argument
// (the "halvarn" protocol registered for the user), and a start while another run of the same
// user is alive hands its arguments over the user's pipe and ends.
class WindowsLinkService final : public LinkService {
  Q_OBJECT

 public:
  explicit WindowsLinkService(QStringList startArguments, QObject *parent = nullptr);
  ~WindowsLinkService() override;

  enum class Claim { Listening, HandedOver, Unavailable };
  // Blocking; before the event loop runs.
  Claim claim();

  QCoro::Task<std::optional<QString>> initialLink() override;

  // From now on links are refused unanswered, so that a later start keeps its own; the
  // application is about to quit and would not handle them.
  void close();

 private:
  // What the pipe's thread and the UI thread share: links are answered only once the UI
  // thread has taken them.
  struct Handing;

  bool take(const QStringList &links);

  QStringList startArguments_;
  std::shared_ptr<Handing> handing_;
  std::unique_ptr<win::LinkPipe> pipe_;
};

}  // namespace hv
