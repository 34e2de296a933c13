// Program entry of tavrelok.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <string>

#include "exchange/exchange.h"
#include "shell/app.h"
#include "store/goods_file.h"

namespace {

// The program's own path, in UTF-8, as it was started: the goods file lies beside it (beside
// the link the launcher starts it through, so a link is not followed). A program found through
// PATH gets a bare name as argument 0; its place is then the system's path of the running
// program. Qt reads both in full (on Windows from the wide command line, which argv is not).
std::string OwnPath() {
    const QStringList args = QCoreApplication::arguments();
    const QString given = args.isEmpty() ? QString() : args.first();
    if (QDir::fromNativeSeparators(given).contains('/')) return given.toStdString();
    const QString self = QCoreApplication::applicationFilePath();
    return (self.isEmpty() ? given : self).toStdString();
}

}  // namespace

int main(int argc, char **argv) {
    TApp app(argc, argv, [](TMainWin &window) { MakeExchange(window); });
    static const std::string path = OwnPath();
    programPath = path.c_str();
    return app.Run();
}
