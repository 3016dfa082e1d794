#pragma once

class QCoreApplication;

namespace hv {

// Russian is the application's only locale: makes it the default locale and installs the
// toolkit's own Russian texts (standard dialog buttons and the like) when the Qt
// translation catalogues are found beside the program or in Qt's translation folder.
// Returns false when a catalogue is missing; its texts then stay English.
bool installToolkitTranslations(QCoreApplication *app);

}  // namespace hv
