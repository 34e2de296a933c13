#include "shell/app.h"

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
    if (exchange_) mainWindow_->SetExchange(exchange_(*mainWindow_));
}

int TApp::Run() {
    InitMainWindow();
    mainWindow_->SetupWindow();
    mainWindow_->show();
    return exec();
}
