/*
 * Maps each page to its setting under "Internet", checks the stored address, and routes opening
 * through a replaceable opener. WebPageAddress reads the page's setting with the table's address
 * as default. It falls back to that default unless the stored value is a valid http or https URL
 * with a host. OpenWebPage calls the installed opener if one is set, else the desktop's browser.
 */
#include "ui/qt/lwebpage.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <utility>

#include "core/settings.h"

namespace kelvane {

namespace {

constexpr const char* kInternetSection = "Internet";

struct LWebPageSetting {
  LWebPage page;
  const char* name;
  const char* default_address;
};

constexpr LWebPageSetting kPages[] = {
    {LWebPage::kHome, "HomePage", "https://kelvane.org/"},
    {LWebPage::kSupport, "SupportPage", "https://kelvane.org/support/"},
    {LWebPage::kEditorDownload, "EditorDownloadPage", "https://kelvane.org/edrith/"},
};

LWebPageOpener& Opener() {
  // Function-local static that starts empty, so OpenWebPage uses the browser until
  // SetWebPageOpener stores an opener.
  static LWebPageOpener opener;
  return opener;
}

}  // namespace

std::string WebPageAddress(LWebPage page) {
  for (const LWebPageSetting& setting : kPages) {
    if (setting.page != page) continue;
    const std::string address =
        SettingsReadString(kInternetSection, setting.name, setting.default_address);
    // Only a web address: a damaged setting must not make the browser open a local file or
    // hand some other scheme to whatever program claims it.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https")) {
      return address;
    }
    return setting.default_address;
  }
  // A page missing from kPages yields an empty address.
  return {};
}

void OpenWebPage(const std::string& address) {
  if (Opener()) {
    Opener()(address);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void SetWebPageOpener(LWebPageOpener opener) {
  Opener() = std::move(opener);
}

}  // namespace kelvane
