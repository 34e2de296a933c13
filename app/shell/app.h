#pragma once

#include <QApplication>
#include <QTranslator>
#include <functional>
#include <memory>

#include "store/catalogue.h"

class TMainWin;

// Adds the exchange front end to a main window (its routes and its answers to the shell's
// calls); the program passes none until it has one.
using ExchangeFactory = std::function<void(TMainWin &)>;

// The application object: creates the main window, sets it up, shows it and runs the loop.
class TApp : public QApplication {
    Q_OBJECT

  public:
    TApp(int &argc, char **argv, ExchangeFactory exchange = nullptr);
    ~TApp() override;

    // Claims the catalogue folder, then creates, sets up and shows the main window and runs the
    // loop. When another program holds the folder it says so and returns CatalogueBusyExit
    // without touching the goods file or a port.
    int Run();
    static constexpr int CatalogueBusyExit = 1;
    TMainWin *GetMainWindow() const { return mainWindow_.get(); }

  protected:
    // The main-window hook.
    virtual void InitMainWindow();

  private:
    bool ClaimCatalogue();

    CatalogueLock lock_;
    QTranslator qtWords_;  // Qt's own Russian: the standard buttons and dialogs
    ExchangeFactory exchange_;
    std::unique_ptr<TMainWin> mainWindow_;
};
