/*
 * Relays HTTP requests from a test client to a real service and spoils, rewrites or delays the
 * answers of chosen paths. The handler looks up the path's fault when a request arrives, then
 * either answers by itself or forwards. Forwarding finishes asynchronously on the Qt event loop,
 * so a test must keep that loop running and set its faults and rewrites before the request comes
 * in.
 */
#include "api_proxy.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace hv::test {
namespace {

// Headers that describe one hop, not the request: the forwarding client sets its own.
bool endToEnd(const QByteArray &name) {
  // Names match byte for byte, so these lower-case entries need lower-case keys. Leaving out
  // accept-encoding lets Qt negotiate compression itself and hand over decoded bytes, which the
  // JSON rewrite depends on.
  static const QByteArray hopByHop[] = {"host",       "content-length",    "connection",
                                        "keep-alive", "transfer-encoding", "accept-encoding"};
  return std::none_of(std::begin(hopByHop), std::end(hopByHop),
                      [&](const QByteArray &h) { return h == name; });
}

}  // namespace

ApiProxy::ApiProxy(const QString &upstreamApiBaseUrl) {
  const QUrl upstream(upstreamApiBaseUrl);
  upstreamOrigin_ = upstream.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
  apiPath_ = upstream.path();
  server_.setDeferredHandler([this](const HttpRequest &request,
                                    ScriptedHttpServer::Respond respond) {
    switch (faults_.value(request.path(), Fault::None)) {
      case Fault::ServerError:
        respond(
            ScriptedHttpServer::answer(500, "<html><body>Bad gateway</body></html>", "text/html"));
        return;
      case Fault::NotFoundPage:
        respond(
            ScriptedHttpServer::answer(404, "<html><body>Not Found</body></html>", "text/html"));
        return;
      case Fault::Silence:
        return;
      case Fault::HangUp:
        respond({});
        return;
      case Fault::None:
      case Fault::Hold:
        forward(request, respond, faults_.value(request.path()) == Fault::Hold);
        return;
    }
  });
}

QString ApiProxy::apiBaseUrl() const { return server_.baseUrl(apiPath_); }

void ApiProxy::releaseHeld() {
  // held_ is emptied before the first answer runs, so an answer held meanwhile joins a fresh list
  // instead of changing the one being walked.
  for (const auto &answer : std::exchange(held_, {})) answer();
}

void ApiProxy::forward(const HttpRequest &request, const ScriptedHttpServer::Respond &respond,
                       bool hold) {
  QNetworkRequest outgoing(QUrl::fromEncoded(upstreamOrigin_.toUtf8() + request.target));
  for (auto it = request.headers.begin(); it != request.headers.end(); ++it) {
    if (endToEnd(it.key())) outgoing.setRawHeader(it.key(), it.value());
  }
  // Qt 6 would otherwise follow a redirect itself, and the client would never see the 3xx status.
  outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply *reply = request.body.isEmpty()
                             ? network_.sendCustomRequest(outgoing, request.method)
                             : network_.sendCustomRequest(outgoing, request.method, request.body);
  // Copied now, so a later setRewrite() leaves this request alone; a path without an entry gives
  // an empty function.
  const Rewrite rewrite = rewrites_.value(request.path());
  connect(reply, &QNetworkReply::finished, this, [this, reply, respond, rewrite, hold]() {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      respond({});  // the service could not be reached: so neither can the proxy's client
      return;
    }
    QByteArray body = reply->readAll();
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (rewrite) {
      // An array or other non-object goes back byte for byte.
      Json json = parseJson(body);
      if (json.is_object()) {
        rewrite(json);
        body = dumpJson(json);
      }
    }
    const QByteArray answer = ScriptedHttpServer::answer(status.toInt(), body, type);
    if (hold) {
      held_.append([respond, answer]() { respond(answer); });
      return;
    }
    respond(answer);
  });
}

}  // namespace hv::test
