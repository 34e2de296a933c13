// How the exchange and its sends speak to the operator in the program: the main window's bottom
// bar and message boxes.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "exchange/register_sends.h"

class TMainWin;

class TWindowTeller final : public SendsOperator {
  public:
    // Questions still to be asked go with `context`.
    TWindowTeller(TMainWin &window, QObject &context) : win_(window), context_(context) {}

    void Tell(const std::string &text) override;
    void Show(const std::string &text) override;
    void OfferChanges(const std::string &question, std::function<void()> send) override;

  private:
    TMainWin &win_;
    QObject &context_;
};
