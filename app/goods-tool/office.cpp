#include "goods-tool/office.h"

#include <kkmplatform.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <cstring>

#include "goods-tool/columns.h"
#include "goods-tool/text.h"

namespace {

// What LibreOffice writes, like the CSV files import reads, is at most this large.
constexpr qint64 kMaxOutputBytes = qint64{64} << 20;

// The CSV filter both ways: fields separated by commas (44) or semicolons (59) and quoted with
// '"' (34), in UTF-8 (76), which carries every character a cell may hold; a character that
// Windows-1251 lacks is then refused by name instead of arriving as '?'.
constexpr char kSheetToCsv[] = "csv:Text - txt - csv (StarCalc):44,34,76";

// Reading the CSV of export: from line 1, each column standard (1) or text (2), Russian
// (1049) numbers with a decimal comma, a quoted field not forced to text, no special numbers
// (dates), spaces kept, formulas not evaluated.
std::string CsvToXlsxFilter() {
    std::string formats;
    for (size_t c = 0; c < kColumnCount; ++c) {
        if (!formats.empty()) formats += '/';
        const bool text = c == ColName || c == ColBarcode;
        formats += std::to_string(c + 1) + (text ? "/2" : "/1");
    }
    return "CSV:59,34,76,1," + formats + ",1049,false,false,false,false,false,-1,false";
}

bool WriteWhole(const QString &path, std::string_view bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size()) &&
           file.flush();
}

bool ReadWhole(const QString &path, std::string *bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxOutputBytes) return false;
    const QByteArray all = file.readAll();
    if (all.size() != file.size()) return false;
    bytes->assign(all.constData(), static_cast<size_t>(all.size()));
    return true;
}

// LibreOffice's last "Error: ..." line in its log, the reason it gives for a file it did not
// convert; "" when it gave none.
QString OfficeError(const QString &log) {
    std::string text;
    QFile file(log);
    if (file.open(QIODevice::ReadOnly)) text = file.read(4096).toStdString();
    QString said;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind("Error", 0) == 0) said = QString::fromUtf8(line.c_str()).left(200);
        at = end + 1;
    }
    return said;
}

QString RunFailure(const OfficeRun &run, int timeoutMs) {
    switch (run.end) {
        case OfficeRun::End::Exited:
            if (run.code == 0) return {};
            return Goods::tr("LibreOffice ended with status %1").arg(run.code);
        case OfficeRun::End::Signalled:
            return Goods::tr("LibreOffice ended abnormally");
        case OfficeRun::End::TimedOut:
            return Goods::tr("LibreOffice did not finish within %n seconds", nullptr,
                             timeoutMs / 1000);
        case OfficeRun::End::NotStarted:
            return Goods::tr("LibreOffice could not be started: %1")
                .arg(QString::fromUtf8(std::strerror(run.code)));
    }
    return {};
}

// One conversion in the private folder: LibreOffice reads `input`, a file of the folder, as
// `how` says and writes `output` into the folder's out/, whose bytes are the result.
bool Convert(const std::string &office, const QTemporaryDir &dir, const QString &input,
             const std::vector<std::string> &how, const QString &output, std::string *bytes,
             QString *why, int timeoutMs) {
    const QString profile =
        QUrl::fromLocalFile(dir.filePath("profile")).toString(QUrl::FullyEncoded);
    std::vector<std::string> args = {"-env:UserInstallation=" + profile.toStdString(),
                                     "--headless",
                                     "--norestore",
                                     "--nologo",
                                     "--nolockcheck",
                                     "--nodefault"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"--outdir", dir.filePath("out").toStdString(), input.toStdString()});
    const QString log = dir.filePath("soffice.log");
    const OfficeRun run = RunOffice(office, args, log.toStdString(), timeoutMs);
    *why = RunFailure(run, timeoutMs);
    if (why->isEmpty() && ReadWhole(dir.filePath("out/" + output), bytes)) return true;
    if (why->isEmpty()) *why = Goods::tr("LibreOffice made nothing of it");
    // What it said of the file: a file it cannot read, a filter it lacks.
    const QString said = OfficeError(log);
    if (!said.isEmpty()) *why += " (\"" + said + "\")";
    return false;
}

bool PrivateFolder(QTemporaryDir &dir, QString *why) {
    if (dir.isValid()) return true;
    *why = Goods::tr("no temporary folder for LibreOffice: %1").arg(dir.errorString());
    return false;
}

}  // namespace

std::string FindOffice() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Windows' LibreOffice is seldom on the PATH: its own folder under the programs' folders.
    for (const char *programs : {"ProgramFiles", "ProgramFiles(x86)"}) {
        const QString folder = qEnvironmentVariable(programs);
        if (!found.isEmpty() || folder.isEmpty()) continue;
        found = QStandardPaths::findExecutable(QStringLiteral("soffice"),
                                               {QDir(folder).filePath("LibreOffice/program")});
    }
    return found.toStdString();
}

OfficeRun RunOffice(const std::string &program, const std::vector<std::string> &args,
                    const std::string &log, int timeoutMs) {
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    int32_t code = 0;
    const int end =
        kkm_run_program(program.c_str(), argv.data(), static_cast<uint32_t>(argv.size()),
                        log.c_str(), timeoutMs, &code);
    OfficeRun run;
    run.code = code;
    switch (end) {
        case KKM_RUN_EXITED:
            run.end = OfficeRun::End::Exited;
            break;
        case KKM_RUN_SIGNALLED:
            run.end = OfficeRun::End::Signalled;
            break;
        case KKM_RUN_TIMED_OUT:
            run.end = OfficeRun::End::TimedOut;
            break;
        default:
            run.end = OfficeRun::End::NotStarted;
            break;
    }
    return run;
}

bool SpreadsheetToCsv(const std::string &office, std::string_view bytes, SpreadsheetKind kind,
                      std::string *csv, QString *why, int timeoutMs) {
    QTemporaryDir dir;
    if (!PrivateFolder(dir, why)) return false;
    // The copy has the extension of its kind, whatever the operator's file is named, so that
    // LibreOffice opens it as what it is.
    const QString input = dir.filePath(QStringLiteral("sheet.") + SpreadsheetExtension(kind));
    if (!WriteWhole(input, bytes)) {
        *why = Goods::tr("could not write into a temporary folder for LibreOffice");
        return false;
    }
    return Convert(office, dir, input, {"--convert-to", kSheetToCsv}, "sheet.csv", csv, why,
                   timeoutMs);
}

bool CsvToXlsx(const std::string &office, std::string_view csv, std::string *xlsx, QString *why,
               int timeoutMs) {
    QTemporaryDir dir;
    if (!PrivateFolder(dir, why)) return false;
    const QString input = dir.filePath("goods.csv");
    if (!WriteWhole(input, csv)) {
        *why = Goods::tr("could not write into a temporary folder for LibreOffice");
        return false;
    }
    return Convert(office, dir, input, {"--infilter=" + CsvToXlsxFilter(), "--convert-to", "xlsx"},
                   "goods.xlsx", xlsx, why, timeoutMs);
}
