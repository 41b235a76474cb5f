// The program's web pages. Their addresses are settings (section "Internet"), so that a page
// that moves needs no new program: the home page (Help > Internet Resources and the about
// box), the support page, and the page telling how to get a sound editor for Edit. Every page
// is opened through OpenWebPage; tests install an opener and see the address.
#pragma once

#include <functional>
#include <string>

namespace kelvane {

enum class LWebPage { kHome, kSupport, kEditorDownload };

// The address of page: "Internet"/"HomePage", "SupportPage" or "EditorDownloadPage". A stored
// address that is not an http or https address reads as the default.
std::string WebPageAddress(LWebPage page);

// Opens address in the desktop's web browser, or hands it to the opener a test installed.
void OpenWebPage(const std::string& address);

using LWebPageOpener = std::function<void(const std::string& address)>;
// Installs the opener OpenWebPage calls instead of the browser; an empty one removes it.
void SetWebPageOpener(LWebPageOpener opener);

}  // namespace kelvane
