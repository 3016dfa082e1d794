#pragma once

#include "root/hv_app.h"
#include "state/providers.h"

#include <QtQml/qqml.h>
#include <QJSEngine>

namespace hv {

// The provider container as the QML singleton `Providers`: the one the entry point made for
// HvApp, owned by C++.
struct ProvidersSingleton {
  Q_GADGET
  QML_FOREIGN(hv::Providers)
  QML_NAMED_ELEMENT(Providers)
  QML_SINGLETON

 public:
  static Providers *create(QQmlEngine *, QJSEngine *) {
    HvApp *app = HvApp::instance();
    if (!app) return nullptr;
    QJSEngine::setObjectOwnership(&app->providers(), QJSEngine::CppOwnership);
    return &app->providers();
  }
};

}  // namespace hv
