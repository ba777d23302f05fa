#pragma once
// The real main window for the preview tools: no information file to fetch,
// the download information counts as ready.
#include "app/KORUDownloadDlg.h"

class PreviewWindow : public CDemo_QxDownloadDlg {
public:
    using CDemo_QxDownloadDlg::OnInitDialog;

protected:
    int OnDownloaderInfoMessage() override { return 1; }
};
