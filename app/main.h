#pragma once

#include <QStringList>

class QQmlApplicationEngine;

namespace hv {

// The application library's entry point, called by the host with the command-line
// arguments (without the program path). Returns once the UI runs; the host then runs the
// event loop. Returns the engine, or nullptr when the UI could not be started.
QQmlApplicationEngine *main(const QStringList &arguments);

}  // namespace hv
