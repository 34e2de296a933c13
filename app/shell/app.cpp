#include "shell/app.h"

#include <kkmplatform.h>

#include <QLibraryInfo>
#include <string>

#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/qt_presenter.h"
#include "store/c_locale.h"

TApp::TApp(int &argc, char **argv, ExchangeFactory exchange)
    : QApplication(argc, argv), exchange_(std::move(exchange)) {
    // The program speaks Russian whatever the locale, and so do the buttons Qt labels itself
    // ("Да", "Нет", "Отмена"). Buttons the program labels keep their own words.
    if (qtWords_.load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtWords_);
    InstallQtPresenter();
}

// The window goes first, while the presenter is still installed; left to the member's own
// destructor, it would outlive the presenter.
TApp::~TApp() {
    mainWindow_.reset();
    RemoveQtPresenter();
}

void TApp::InitMainWindow() {
    mainWindow_ = std::make_unique<TMainWin>();
    if (exchange_) exchange_(*mainWindow_);
}

bool TApp::ClaimCatalogue() {
    const std::string goods = GoodsFileName();
    switch (lock_.Acquire(GoodsFolder(goods))) {
        case CatalogueLock::Result::Held:
            // Tidying waits until the folder is held, so that it does not run beside another
            // program's work.
            TidyGenerations(goods);
            return true;
        case CatalogueLock::Result::Busy:
            kkm_message_beep(KKM_BEEP_STOP);
            kkm_message_box("", res::LoadString(res::IdsCatalogueBusy),
                            KKM_MB_OK | KKM_MB_ICONSTOP);
            return false;
        case CatalogueLock::Result::Failed: {
            // A folder that cannot even be opened: no second program could be kept out of it.
            kkm_message_beep(KKM_BEEP_STOP);
            const std::string text = FormatC(res::LoadString(res::IdsCatalogueLockFailed),
                                             AbsoluteFolder(GoodsFolder(goods)).c_str());
            kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
            return false;
        }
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
