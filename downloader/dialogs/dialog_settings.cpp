/*
 * Keeps one process-wide settings object, built on the first call.
 */
#include "downloader/dialogs/dialog_settings.h"

namespace pd {

DialogSettings& TheDialogSettings() {
    static DialogSettings settings;
    return settings;
}

} // namespace pd
