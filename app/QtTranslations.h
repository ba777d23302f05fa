#pragma once
// Qt's own texts (the folder chooser's labels, the message boxes' buttons)
// in Simplified Chinese, as the rest of the interface.

namespace app {

// Loads Qt's Simplified Chinese translations of its standard dialogs into the
// running application, whatever the user's locale. True when they were found
// (Debian: qt6-translations-l10n); without them Qt's English stays.
bool InstallQtTranslations();

}  // namespace app
