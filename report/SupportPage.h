#pragma once
// The user's way to give feedback: the publisher's support site, opened in
// the user's browser from the menu entry "反馈建议".
#include <string>

namespace report {

// The support site's start page, the deployment setting "supportPageUrl"
// (empty when the setting text has none).
std::string SupportPageUrl();

// Asks the shell to open the support page. A failure (no browser, no
// opener) reaches the shell's failure handler: shown and logged, not retried.
void OpenSupportPage();

}  // namespace report
