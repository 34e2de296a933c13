#include "shell/app.h"

#include <kkmplatform.h>

#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/qt_presenter.h"

TApp::TApp(int &argc, char **argv, ExchangeFactory exchange)
    : QApplication(argc, argv), exchange_(std::move(exchange)) {
    InstallQtPresenter();
}

TApp::~TApp() {
    mainWindow_.reset();
    RemoveQtPresenter();
}

void TApp::InitMainWindow() {
    mainWindow_ = std::make_unique<TMainWin>();
    if (exchange_) exchange_(*mainWindow_);
}

bool TApp::ClaimCatalogue() {
    switch (lock_.Acquire(GoodsFolder(GoodsFileName()))) {
        case CatalogueLock::Result::Held:
            return true;
        case CatalogueLock::Result::Busy:
            kkm_message_beep(KKM_BEEP_STOP);
            kkm_message_box("", res::LoadString(res::IdsCatalogueBusy),
                            KKM_MB_OK | KKM_MB_ICONSTOP);
            return false;
        case CatalogueLock::Result::Failed:
            // A folder where not even the lock file can be made (read-only, say) cannot have its
            // catalogue written by anyone: showing it does no harm.
            return true;
    }
    return true;
}

int TApp::Run() {
    if (!ClaimCatalogue()) return CatalogueBusyExit;
    InitMainWindow();
    mainWindow_->SetupWindow();
    mainWindow_->show();
    return exec();
}
