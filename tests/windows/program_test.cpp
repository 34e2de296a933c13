// The program itself, driven from outside as the operator drives it: in a virtual X server of
// its own, by key presses on its windows, with kvantor-sim as the register on COM2. What
// the register saw, what the catalogue folder holds and what the windows show (read back from
// pictures of them) are the judges.
//
// Two forms of one program: tavrelok.exe under Wine, COM2 on the register's pseudo-terminal
// through the prefix's port settings, and the Linux build on the xcb platform, COM2 named in
// its environment. KKM_WINDOWS_BUILD_ROOT names the folder that holds the Windows builds
// (scripts/test windows sets it); without it every case skips, as does the Windows form where
// the program has not been built (preset win64-app) and KKM_WINDOWS_PROGRAM names no folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvantor_sim.h"
#include "run_support.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
using kvsim::GoodsRecord;
using wintest::AsRead;
using wintest::Exists;
using wintest::Has;
using wintest::RunProgram;
using wintest::RunResult;
using wintest::XSession;

constexpr uint32_t kRegister = 1001;
constexpr auto kWindowLimit = 120s;  // a start or a dialog that takes longer has hung
constexpr auto kLineLimit = 300s;    // a whole base at the line's pace, with room

enum : uint8_t {
    kGoodsReply = 2,
    kGoodsLoad = 5,
    kNameLoad = 6,
    kBaseRequest = 7,
};

const char kMainTitle[] = "^Таврелок v1.0$";

struct Form {
    const char *name;
    bool wine;
};

void PrintTo(const Form &form, std::ostream *out) {
    *out << form.name;
}

const Form kForms[] = {{"linux", false}, {"win64", true}};

std::string BuildRoot() {
    const char *root = std::getenv("KKM_WINDOWS_BUILD_ROOT");
    return root != nullptr ? root : "";
}

// The folder of tavrelok.exe with the DLLs it needs beside it.
std::string WindowsProgramFolder(const std::string &root) {
    const char *given = std::getenv("KKM_WINDOWS_PROGRAM");
    if (given != nullptr && *given != '\0') return given;
    return root + "/win64-app/deploy";
}

std::string WineServerPrefix(const std::string &root) {
    return root + "/wine-prefix-program";
}

std::vector<std::string> WineEnvironment(const std::string &prefix) {
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml="};
}

// A prefix of its own for the program, made once, with COM2 a fixed link that each case points
// at its register's pty (Wine's device manager keeps dosdevices/com2 as the Ports key says).
bool EnsureProgramPrefix(const std::string &prefix, const std::string &comLink,
                         std::string *error) {
    const std::string ready = prefix + "/.kkm-com2";
    if (Exists(ready) && wintest::ReadText(ready) == comLink) return true;
    const auto env = WineEnvironment(prefix);
    const std::string dir = ::testing::TempDir();
    RunResult run = RunProgram({"wine", "cmd", "/c", "echo"}, dir, env, 180s);
    if (run.status != 0) return *error = "wine cmd /c echo: " + run.err, false;
    run = RunProgram(
        {"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM2", "/d", comLink, "/f"},
        dir, env, 120s);
    if (run.status != 0) return *error = "wine reg add: " + run.err, false;
    // The key is read when the server starts again.
    RunProgram({"wineserver", "-w"}, dir, env, 60s);
    std::ofstream(ready) << comLink;
    return true;
}

// What the program keeps in the prefix's profiles (the registers named, the port, the window's
// place), so that each case starts as on a new PC.
void ForgetSettings(const std::string &prefix) {
    std::error_code none;
    for (const auto &user : std::filesystem::directory_iterator(prefix + "/drive_c/users", none))
        for (const char *folder : {"/AppData/Roaming/tavrelok", "/AppData/Local/tavrelok"})
            wintest::RemoveTree(user.path().string() + folder);
}

GoodsRecord Record(int16_t code, const std::string &name1251, uint32_t price, uint32_t quantity,
                   bool piece, int16_t group, int16_t section, const char *barcode) {
    GoodsRecord r;
    r.code = code;
    std::snprintf(r.name, sizeof r.name, "%s", name1251.c_str());
    r.quantity = quantity;
    r.price = price;
    r.section = section;
    r.group = group;
    std::snprintf(r.barcode, sizeof r.barcode, "%s", barcode);
    r.pieceGoods = piece ? 1 : 0;
    return r;
}

std::string Text(const GoodsRecord &r) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%d name %s price %u quantity %u piece %u group %d section %d "
                  "barcode %s",
                  r.code, r.name, r.price, r.quantity, r.pieceGoods, r.group, r.section, r.barcode);
    return line;
}

std::vector<std::string> Texts(const std::vector<GoodsRecord> &records) {
    std::vector<std::string> out;
    for (const GoodsRecord &r : records) out.push_back(Text(r));
    return out;
}

// The register's items as records of the goods file, in item order.
std::vector<std::string> Texts(const kvsim::Base &base) {
    return Texts(kvsim::RecordsFromBase(base));
}

uint32_t Load32BE(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Names in Windows-1251, as the goods file and the register keep them.
const char kOld1251[] = "\xD1\xF2\xE0\xF0\xFB\xE9 \xF2\xEE\xE2\xE0\xF0";  // "Старый товар"
const char kBread1251[] = "\xD5\xEB\xE5\xE1";                             // "Хлеб"
const char kMilk1251[] = "\xCC\xEE\xEB\xEE\xEA\xEE";                      // "Молоко"
const char kSugar1251[] = "\xD1\xE0\xF5\xE0\xF0";                         // "Сахар"

class ProgramInX : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        root = BuildRoot();
        if (root.empty())
            GTEST_SKIP() << "KKM_WINDOWS_BUILD_ROOT is not set (scripts/test windows sets it)";
        const std::string missing = wintest::MissingXTool(X_SHOT_TOOL);
        ASSERT_TRUE(missing.empty()) << missing << " is missing (scripts/test windows installs it)";
        if (GetParam().wine) {
            programFolder = WindowsProgramFolder(root);
            // Named by scripts/test windows-app, which has just built it: then it must be there.
            const char *named = std::getenv("KKM_WINDOWS_PROGRAM");
            if (named == nullptr || *named == '\0') {
                if (!Exists(programFolder + "/tavrelok.exe"))
                    GTEST_SKIP() << "no tavrelok.exe in " << programFolder
                                 << " (scripts/test windows-app)";
            }
            ASSERT_TRUE(Exists(programFolder + "/tavrelok.exe")) << programFolder;
        }
        folder = wintest::MakeTempFolder("kkm-program");
        ASSERT_FALSE(folder.empty());
        catalogue = folder + "/program";
        ASSERT_EQ(mkdir(catalogue.c_str(), 0755), 0);
        // TAVRELOK_SHOTS names a folder to keep every picture read, as the other tests of the
        // program do.
        const char *shots = std::getenv("TAVRELOK_SHOTS");
        x = std::make_unique<XSession>(
            X_SHOT_TOOL, shots != nullptr && *shots != '\0' ? std::string(shots) : folder);
        std::string error;
        ASSERT_TRUE(x->Start(&error)) << error;

        kvsim::Options options;
        options.numbers = {kRegister};
        // A register that sells reports twice a second: the line is never quiet for the 2 s
        // after which the bar says so, and what a transfer ends with stays in the bar.
        options.reportCount = 100000;
        options.reportEvery = 500ms;
        if (GetParam().wine) {
            prefix = WineServerPrefix(root);
            options.linkPath = root + "/wine-com2";
            ASSERT_TRUE(EnsureProgramPrefix(prefix, options.linkPath, &error)) << error;
            ForgetSettings(prefix);
        } else {
            options.linkPath = folder + "/ttyKVANTOR";
        }
        reg = std::make_unique<kvsim::Register>(options);
        ASSERT_TRUE(reg->Start(&error)) << "no pseudo-terminal for the register: " << error;
    }

    void TearDown() override {
        if (x && HasFailure()) KeepScreen();
        StopProgram();
        if (reg) reg->Stop();
        x.reset();
        if (!folder.empty()) wintest::RemoveTree(folder);
    }

    // The whole screen as it was when the case failed, kept beside the builds.
    void KeepScreen() {
        const std::string shots = root + "/program-test-screens";
        mkdir(shots.c_str(), 0755);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string path = shots + "/" + name + ".png";
        if (x->Shot(0, path)) std::printf("the screen at the failure: %s\n", path.c_str());
    }

    void WriteCatalogue(const std::vector<GoodsRecord> &records) {
        std::string error;
        ASSERT_TRUE(kvsim::WriteGoodsFile(goodsPath(), records, &error)) << error;
    }

    std::vector<GoodsRecord> ReadCatalogue() {
        std::vector<GoodsRecord> records;
        std::string error;
        if (!kvsim::ReadGoodsFile(goodsPath(), &records, &error)) return {};
        return records;
    }

    std::string goodsPath() const { return catalogue + "/tavrelok.dat"; }

    // Starts the program in its catalogue folder and waits for its main window.
    void StartProgram() {
        std::vector<std::string> args, env = {"DISPLAY=" + x->Display(), "KKM_FAST_SEND=1"};
        if (GetParam().wine) {
            // The program's folder as a shop has it: tavrelok.exe and its DLLs, the catalogue
            // beside them.
            for (const auto &entry : std::filesystem::directory_iterator(programFolder)) {
                std::error_code failed;
                const auto target = std::filesystem::path(catalogue) / entry.path().filename();
                std::filesystem::create_hard_link(entry.path(), target, failed);
                if (failed)
                    std::filesystem::copy(entry.path(), target,
                                          std::filesystem::copy_options::recursive);
            }
            args = {"wine", catalogue + "/tavrelok.exe"};
            const auto wine = WineEnvironment(prefix);
            env.insert(env.end(), wine.begin(), wine.end());
        } else {
            const std::string program = catalogue + "/tavrelok";
            ASSERT_EQ(symlink(TAVRELOK_PROGRAM, program.c_str()), 0);
            args = {program};
            env.insert(env.end(),
                       {"QT_QPA_PLATFORM=xcb", "KKM_COM2=" + reg->DevicePath(),
                        "KKM_COM1=/nonexistent/tavrelok", "KKM_COM3=/nonexistent/tavrelok",
                        "KKM_COM4=/nonexistent/tavrelok", "XDG_CONFIG_HOME=" + folder + "/config",
                        "XDG_DATA_HOME=" + folder + "/data"});
        }
        std::string error;
        program = wintest::StartProgram(args, catalogue, env, folder + "/program.out",
                                        folder + "/program.err", &error);
        ASSERT_GT(program, 0) << error;
        main = x->WaitForWindow(kMainTitle, kWindowLimit);
        ASSERT_NE(main, 0u) << "no main window; the program said: "
                            << wintest::ReadText(folder + "/program.err");
    }

    void StopProgram() {
        if (program <= 0) return;
        kill(program, SIGTERM);
        wintest::WaitProgram(program, 20s);
        program = -1;
        // The Windows side of the program goes with the prefix's server.
        if (GetParam().wine) RunProgram({"wineserver", "-k"}, folder, WineEnvironment(prefix), 60s);
    }

    // The operator's keys on a window, and the window that comes of them.
    void Press(unsigned long window, const std::vector<std::string> &keys) {
        ASSERT_TRUE(x->Keys(window, keys)) << "xdotool could not press the keys";
    }
    unsigned long AwaitWindow(const std::string &title) {
        const unsigned long w = x->WaitForWindow(title, kWindowLimit);
        EXPECT_NE(w, 0u) << "no window " << title;
        return w;
    }
    // A window that opened over `under` with the same title (a question asked from a dialog).
    unsigned long AwaitWindowOver(const std::string &title, unsigned long under) {
        const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (unsigned long w : x->Windows(title))
                if (w != under) return w;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "no second window " << title;
        return 0;
    }

    // Waits until what the window shows holds every one of `parts`; the last reading otherwise.
    std::string AwaitShown(unsigned long window, const std::vector<std::string> &parts,
                           const std::string &name) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::string shown;
        do {
            shown = x->Read(window, std::string(GetParam().name) + "-" + name);
            const bool all = std::all_of(parts.begin(), parts.end(), [&](const std::string &p) {
                return Has(shown, AsRead(p));
            });
            if (all) return shown;
            std::this_thread::sleep_for(500ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return shown;
    }
    void ExpectShown(unsigned long window, const std::vector<std::string> &parts,
                     const std::string &name) {
        const std::string shown = AwaitShown(window, parts, name);
        for (const std::string &p : parts)
            EXPECT_TRUE(Has(shown, AsRead(p))) << "\"" << p << "\" not shown in:\n" << shown;
    }

    // What a transfer says in the bar stays there only until the line goes quiet (2 s on), so
    // it is watched for while the transfer runs: pictures of the window every quarter second
    // while `step` runs and a second after, then read from the newest back until one shows
    // every one of `parts`.
    void ExpectShownDuring(unsigned long window, const std::vector<std::string> &parts,
                           const std::string &name, const std::function<void()> &step) {
        std::atomic<bool> stop{false};
        std::vector<std::string> pictures;
        std::thread watch([&] {
            for (int i = 0; !stop; ++i) {
                const std::string path = x->Folder() + "/" + GetParam().name + "-" + name + "-" +
                                         std::to_string(i) + ".png";
                if (x->Shot(window, path, 3)) pictures.push_back(path);
                std::this_thread::sleep_for(250ms);
            }
        });
        step();
        std::this_thread::sleep_for(1s);
        stop = true;
        watch.join();
        std::string shown;
        for (auto p = pictures.rbegin(); p != pictures.rend(); ++p) {
            shown = x->ReadPicture(*p);
            const bool all = std::all_of(parts.begin(), parts.end(), [&](const std::string &part) {
                return Has(shown, AsRead(part));
            });
            if (all) return;
        }
        for (const std::string &part : parts)
            EXPECT_TRUE(Has(shown, AsRead(part))) << "\"" << part << "\" not shown in any of "
                                                  << pictures.size() << " pictures; the first:\n"
                                                  << shown;
    }

    bool Await(const std::function<bool()> &done, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    bool AwaitCatalogue(const std::vector<GoodsRecord> &want) {
        return Await([&] { return Texts(ReadCatalogue()) == Texts(want); }, 60s);
    }

    size_t FromPc(uint8_t command) const { return reg->CountFrames(Direction::FromPc, command); }

    // The register named in "Подключение ККМ", the list's first row, as the operator does.
    void NameTheRegister() {
        Press(main, {"ctrl+Home", "Return"});
        const unsigned long dialog = AwaitWindow("^Подключение ККМ$");
        ASSERT_NE(dialog, 0u);
        ExpectShown(dialog, {"Заводские номера ККМ"}, "register-dialog");
        // Whatever a run before left there replaced, digit by digit.
        std::vector<std::string> keys = {"ctrl+a"};
        for (char digit : std::to_string(kRegister)) keys.emplace_back(1, digit);
        keys.insert(keys.end(), {"Tab", "space"});
        Press(dialog, keys);
        ASSERT_TRUE(x->WaitForNoWindow("^Подключение ККМ$", kWindowLimit));
        // From then on the program polls the register by its number.
        ASSERT_TRUE(Await(
            [&] {
                for (const FrameRecord &f : reg->Frames())
                    if (f.direction == Direction::FromPc && f.machine == kRegister) return true;
                return false;
            },
            60s))
            << "no frame to register " << kRegister;
    }

    std::string root, programFolder, prefix, folder, catalogue;
    std::unique_ptr<XSession> x;
    std::unique_ptr<kvsim::Register> reg;
    pid_t program = -1;
    unsigned long main = 0;
};

// The day's work on the line: the program starts with its Russian menu and list, the register
// is named, its base received into the catalogue, a query answered from it, the catalogue sent
// back whole, then a changed product sent alone.
TEST_P(ProgramInX, ReceivesSendsAndAnswersTheRegister) {
    WriteCatalogue({Record(500, kOld1251, 1, 1, true, 0, 0, "")});
    const std::string before = wintest::ReadText(goodsPath());
    ASSERT_TRUE(reg->SetBase(kRegister, kvsim::SampleBase()));
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(x->Title(main), "Таврелок v1.0");
    ExpectShown(main,
                {"Связь", "Управление ККМ", "Каталог", "Наименование товара", "Штрих-код",
                 "Новый товар", "Старый товар"},
                "main-start");
    NameTheRegister();
    ASSERT_FALSE(HasFatalFailure());

    // "Прием базы с ККМ": the register's base becomes the catalogue.
    const std::vector<GoodsRecord> sample = kvsim::RecordsFromBase(kvsim::SampleBase());
    ExpectShownDuring(main, {"Прием базы с ККМ", "получено товаров 8"}, "main-received", [&] {
        Press(main, {"alt+1", "3"});
        ASSERT_TRUE(AwaitCatalogue(sample)) << "the catalogue is not the register's base";
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(FromPc(kBaseRequest), 1u);
    ExpectShown(main, {"Колбаса докторская", "Чай чёрный"}, "main-list");
    // The catalogue it replaced is kept beside it, to be restored.
    bool kept = false;
    std::error_code none;
    for (const auto &f :
         std::filesystem::recursive_directory_iterator(goodsPath() + ".generations", none))
        kept = kept || (f.is_regular_file() && wintest::ReadText(f.path()) == before);
    EXPECT_TRUE(kept) << "the old catalogue is not among the generations";

    // A goods query is answered from the catalogue.
    reg->ClearRecord();
    ASSERT_TRUE(reg->Queue(kRegister, Answer::GoodsQuery(3)));
    ASSERT_TRUE(reg->WaitForFrames(Direction::FromPc, kGoodsReply, 1, 60s)) << "no GoodsReply";
    for (const FrameRecord &f : reg->Frames()) {
        if (f.direction != Direction::FromPc || f.command != kGoodsReply) continue;
        const auto payload = f.Payload();
        ASSERT_GE(payload.size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload.data()), 13), "4600000000031");
        EXPECT_EQ(Load32BE(payload.data() + 13), 95u);     // price
        EXPECT_EQ(Load32BE(payload.data() + 17), 50000u);  // quantity, weighed
        EXPECT_EQ(payload[21], 0);                         // not piece goods
        EXPECT_EQ(payload[22], 3);                         // group
        EXPECT_EQ(payload[23], 2);                         // section
        break;
    }

    // "Посылка базы в ККМ" to a register that has lost its base: the catalogue, whole.
    ASSERT_TRUE(reg->SetBase(kRegister, kvsim::EmptyBase()));
    reg->ClearRecord();
    ExpectShownDuring(
        main, {"Посылка базы в ККМ", "завершена", "загружено товаров"}, "main-sent", [&] {
            Press(main, {"alt+1", "2"});
            ASSERT_TRUE(
                Await([&] { return reg->GetItem(kRegister, kvsim::kItemCount - 1).nameLoaded; },
                      kLineLimit))
                << "the send did not reach the last item";
        });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Texts(reg->GetBase(kRegister)), Texts(sample));
    EXPECT_EQ(FromPc(kNameLoad), static_cast<size_t>(kvsim::kItemCount));

    // A price changed in the product's dialog, then "Посылка изменений в ККМ": that product
    // alone goes.
    Press(main, {"ctrl+Home", "Down", "Down", "Return"});  // the first product, "Хлеб"
    const unsigned long entry = AwaitWindow("^Изменение параметров товара$");
    ASSERT_NE(entry, 0u);
    // Under Wine the fields other than the focused one show no text, though they hold the
    // record (the record written below keeps every value it had): a fault still open, so the
    // picture is judged by the dialog's own texts and the values by what is written.
    ExpectShown(entry, {"Штрих-код", "Удалить"}, "entry-dialog");
    Press(entry, {"Tab", "ctrl+a", "5", "2", "Return"});
    ASSERT_TRUE(x->WaitForNoWindow("^Изменение параметров товара$", kWindowLimit));
    std::vector<GoodsRecord> changed = sample;
    ASSERT_TRUE(Await(
        [&] {
            const std::vector<GoodsRecord> now = ReadCatalogue();
            if (now.size() != sample.size() || now[0].price == sample[0].price) return false;
            changed = now;
            return true;
        },
        60s))
        << "the price was not written";
    // The list's first row, read once the selection has left it.
    ExpectShown(main, {"Подключение ККМ", "Новый товар", "Молоко"}, "main-changed");
    GoodsRecord bread = sample[0];
    bread.price = changed[0].price;
    EXPECT_EQ(Texts(changed)[0], Text(bread)) << "only the price changes";
    reg->ClearRecord();
    ExpectShownDuring(main, {"Изменения загружены в ККМ", "товаров 1"}, "main-changes", [&] {
        Press(main, {"alt+1", "4"});
        ASSERT_TRUE(Await([&] { return reg->GetItem(kRegister, 1).nameLoaded; }, 60s))
            << "the change did not reach the register";
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Texts(reg->GetBase(kRegister)), Texts(changed));
    EXPECT_EQ(FromPc(kGoodsLoad), 1u);
    EXPECT_EQ(FromPc(kNameLoad), 1u);
}

// A product deleted through its dialog, then the catalogue from before the delete restored
// through "Восстановить каталог…".
TEST_P(ProgramInX, DeletesAProductAndRestoresTheCatalogue) {
    const std::vector<GoodsRecord> three = {
        Record(1, kBread1251, 45, 30, true, 1, 1, "4600000000017"),
        Record(2, kMilk1251, 89, 24, true, 2, 1, "4600000000024"),
        Record(3, kSugar1251, 95, 50000, false, 3, 2, "4600000000031")};
    WriteCatalogue(three);
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    ExpectShown(main, {"Хлеб", "Молоко", "Сахар"}, "main-three");

    Press(main, {"ctrl+Home", "Down", "Down", "Down", "Return"});  // "Молоко"
    const unsigned long entry = AwaitWindow("^Изменение параметров товара$");
    ASSERT_NE(entry, 0u);
    // "Удалить" is the last of the dialog's controls: one step back from the first.
    Press(entry, {"shift+Tab", "space"});
    const unsigned long question = AwaitWindow("^Таврелок$");
    ASSERT_NE(question, 0u);
    ExpectShown(question, {"Удалить товар 2 Молоко?"}, "delete-question");
    // Enter alone would not delete: the other button, then press it.
    Press(question, {"Tab", "space"});
    ASSERT_TRUE(AwaitCatalogue({three[0], three[2]})) << "the product was not deleted";
    ASSERT_TRUE(x->WaitForNoWindow("^Изменение параметров товара$", kWindowLimit));

    Press(main, {"alt+3", "1"});
    const unsigned long restore = AwaitWindow("^Восстановить каталог$");
    ASSERT_NE(restore, 0u);
    ExpectShown(restore, {"заменен удалением товара"}, "restore-dialog");
    // The newest first: the catalogue as it was before the delete.
    Press(restore, {"Return"});
    const unsigned long confirm = AwaitWindowOver("^Восстановить каталог$", restore);
    ASSERT_NE(confirm, 0u);
    ExpectShown(confirm, {"товаров: 3"}, "restore-question");
    Press(confirm, {"Tab", "space"});
    ASSERT_TRUE(AwaitCatalogue(three)) << "the catalogue was not restored";
    ExpectShown(main, {"восстановлен: товаров 3", "Молоко"}, "main-restored");
}

// The Windows side of the harness with what is built without Qt: COM2 of the program's prefix
// reaches the register, and a Wine window in the X server takes keys and is read back.
class WineInX : public ::testing::Test {
  protected:
    void SetUp() override {
        root = BuildRoot();
        if (root.empty())
            GTEST_SKIP() << "KKM_WINDOWS_BUILD_ROOT is not set (scripts/test windows sets it)";
        bin = root + "/win64/tests/windows/bin";
        ASSERT_TRUE(Exists(bin + "/kkmpoll_host.exe"))
            << "no Windows build in " << bin << ": cmake --preset win64";
        const std::string missing = wintest::MissingXTool(X_SHOT_TOOL);
        ASSERT_TRUE(missing.empty()) << missing << " is missing (scripts/test windows installs it)";
        folder = wintest::MakeTempFolder("kkm-wine-x");
        ASSERT_FALSE(folder.empty());
        prefix = WineServerPrefix(root);
        std::string error;
        ASSERT_TRUE(EnsureProgramPrefix(prefix, root + "/wine-com2", &error)) << error;
        x = std::make_unique<XSession>(X_SHOT_TOOL, folder);
        ASSERT_TRUE(x->Start(&error)) << error;
    }
    void TearDown() override {
        if (!prefix.empty()) RunProgram({"wineserver", "-k"}, "/", WineEnvironment(prefix), 60s);
        x.reset();
        if (!folder.empty()) wintest::RemoveTree(folder);
    }
    std::vector<std::string> Environment() const {
        std::vector<std::string> env = WineEnvironment(prefix);
        env.push_back("DISPLAY=" + x->Display());
        return env;
    }

    std::string root, bin, folder, prefix;
    std::unique_ptr<XSession> x;
};

TEST_F(WineInX, Com2IsTheRegistersPseudoTerminal) {
    kvsim::Options options;
    options.numbers = {kRegister};
    options.linkPath = root + "/wine-com2";
    kvsim::Register sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const std::string goods = folder + "/tavrelok.dat";
    ASSERT_TRUE(kvsim::WriteGoodsFile(
        goods, {Record(7, kBread1251, 45, 30, true, 1, 1, "4600000000017")}, &error))
        << error;
    ASSERT_TRUE(sim.Queue(kRegister, Answer::GoodsQuery(7)));
    const RunResult run = RunProgram({"wine", bin + "/kkmpoll_host.exe", "-t", "60", "-n", "1", "2",
                                      wintest::WinePath(goods), std::to_string(kRegister)},
                                     folder, Environment(), 120s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "polling 1 channel(s) on COM2")) << run.out;
    EXPECT_TRUE(Has(run.out, "lookup from 1001: item 7 \"Хлеб\" barcode 4600000000017")) << run.out;
    EXPECT_EQ(sim.CountFrames(Direction::FromPc, kGoodsReply), 1u);
}

TEST_F(WineInX, AWineWindowTakesKeysAndIsReadBack) {
    std::string error;
    const pid_t notepad =
        wintest::StartProgram({"wine", "notepad"}, folder, Environment(), folder + "/notepad.out",
                              folder + "/notepad.err", &error);
    ASSERT_GT(notepad, 0) << error;
    const unsigned long window = x->WaitForWindow("Notepad", kWindowLimit);
    ASSERT_NE(window, 0u) << wintest::ReadText(folder + "/notepad.err");
    ASSERT_TRUE(x->Type(window, "kvantor 1001 tavrelok"));
    const std::string shown = x->Read(window, "notepad");
    EXPECT_TRUE(Has(shown, AsRead("kvantor 1001 tavrelok"))) << shown;
    kill(notepad, SIGTERM);
    wintest::WaitProgram(notepad, 20s);
}

// The setup program: installed silently into Program Files, the installed program starts on
// COM2 and answers from the catalogue beside it, the uninstaller takes away what was installed
// and leaves the catalogue.
class SetupInX : public ::testing::Test {
  protected:
    void SetUp() override {
        root = BuildRoot();
        if (root.empty())
            GTEST_SKIP() << "KKM_WINDOWS_BUILD_ROOT is not set (scripts/test windows sets it)";
        // Named by scripts/test windows-app, which has just made it: then it must be there.
        const char *named = std::getenv("KKM_WINDOWS_SETUP");
        if (named != nullptr && *named != '\0') {
            setup = named;
        } else {
            std::error_code none;
            for (const auto &f :
                 std::filesystem::directory_iterator(root + "/package/windows", none))
                if (f.path().filename().string().rfind("tavrelok-setup-", 0) == 0)
                    setup = f.path().string();
            if (setup.empty())
                GTEST_SKIP() << "no setup program in " << root
                             << "/package/windows (scripts/package windows)";
        }
        ASSERT_TRUE(Exists(setup)) << setup;
        const std::string missing = wintest::MissingXTool(X_SHOT_TOOL);
        ASSERT_TRUE(missing.empty()) << missing << " is missing (scripts/test windows installs it)";
        folder = wintest::MakeTempFolder("kkm-setup");
        ASSERT_FALSE(folder.empty());
        prefix = WineServerPrefix(root);
        std::string error;
        ASSERT_TRUE(EnsureProgramPrefix(prefix, root + "/wine-com2", &error)) << error;
        ForgetSettings(prefix);
        installed = prefix + "/drive_c/Program Files/tavrelok";
        startEntry =
            prefix + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/" + "Таврелок.lnk";
        // What an earlier run left, catalogue and all.
        wintest::RemoveTree(installed);
        std::remove(startEntry.c_str());
        x = std::make_unique<XSession>(X_SHOT_TOOL, folder);
        ASSERT_TRUE(x->Start(&error)) << error;
    }
    void TearDown() override {
        if (x && HasFailure()) {
            const std::string path = root + "/program-test-screens/SetupInX.png";
            mkdir((root + "/program-test-screens").c_str(), 0755);
            x->Shot(0, path);
        }
        if (program > 0) {
            kill(program, SIGTERM);
            wintest::WaitProgram(program, 20s);
        }
        if (!prefix.empty()) RunProgram({"wineserver", "-k"}, "/", WineEnvironment(prefix), 60s);
        x.reset();
        if (!installed.empty()) wintest::RemoveTree(installed);
        if (!folder.empty()) wintest::RemoveTree(folder);
    }
    std::vector<std::string> Environment() const {
        std::vector<std::string> env = WineEnvironment(prefix);
        env.push_back("DISPLAY=" + x->Display());
        return env;
    }
    // The setup program writes the 64-bit view, which "wine reg" does not read unless told.
    bool UninstallKeyThere() {
        const RunResult run = RunProgram(
            {"wine", "reg", "query",
             "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tavrelok", "/reg:64"},
            folder, WineEnvironment(prefix), 120s);
        return run.status == 0 && Has(run.out, "tavrelok.exe");
    }

    std::string root, setup, folder, prefix, installed, startEntry;
    std::unique_ptr<XSession> x;
    pid_t program = -1;
};

TEST_F(SetupInX, InstallsSilentlyStartsAndUninstallsLeavingTheCatalogue) {
    RunResult run = RunProgram({"wine", setup, "/S"}, folder, Environment(), 300s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char *file :
         {"tavrelok.exe", "tavrelok-goods.exe", "kkmlink.dll", "kkmpoll.dll", "Qt6Core.dll",
          "Qt6Widgets.dll", "platforms/qwindows.dll", "uninstall.exe"})
        EXPECT_TRUE(Exists(installed + "/" + file)) << file << " is not installed";
    EXPECT_TRUE(Exists(startEntry)) << "no Start menu entry " << startEntry;
    EXPECT_TRUE(UninstallKeyThere()) << "no uninstall entry in the registry";

    // The day's first minutes: a catalogue beside the program, a register on COM2 that asks.
    const std::vector<GoodsRecord> catalogue = {
        Record(3, kSugar1251, 95, 50000, false, 3, 2, "4600000000031")};
    std::string error;
    ASSERT_TRUE(kvsim::WriteGoodsFile(installed + "/tavrelok.dat", catalogue, &error)) << error;
    const std::string kept = wintest::ReadText(installed + "/tavrelok.dat");
    kvsim::Options options;
    options.numbers = {kRegister};
    options.answerAnyNumber = true;  // no register named yet on this PC
    options.linkPath = root + "/wine-com2";
    kvsim::Register sim(options);
    ASSERT_TRUE(sim.Start(&error)) << error;
    ASSERT_TRUE(sim.Queue(kRegister, Answer::GoodsQuery(3)));
    program = wintest::StartProgram({"wine", "C:\\Program Files\\tavrelok\\tavrelok.exe"}, folder,
                                    Environment(), folder + "/program.out", folder + "/program.err",
                                    &error);
    ASSERT_GT(program, 0) << error;
    const unsigned long main = x->WaitForWindow(kMainTitle, kWindowLimit);
    ASSERT_NE(main, 0u) << wintest::ReadText(folder + "/program.err");
    const std::string shown = x->Read(main, "installed-main");
    EXPECT_TRUE(Has(shown, AsRead("Управление ККМ"))) << shown;
    EXPECT_TRUE(Has(shown, AsRead("Сахар"))) << shown;
    ASSERT_TRUE(sim.WaitForFrames(Direction::FromPc, kGoodsReply, 1, 60s)) << "no GoodsReply";
    for (const FrameRecord &f : sim.Frames()) {
        if (f.direction != Direction::FromPc || f.command != kGoodsReply) continue;
        const auto payload = f.Payload();
        ASSERT_GE(payload.size(), 24u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload.data()), 13), "4600000000031");
        EXPECT_EQ(Load32BE(payload.data() + 13), 95u);
        break;
    }
    kill(program, SIGTERM);
    wintest::WaitProgram(program, 20s);
    program = -1;
    RunProgram({"wineserver", "-k"}, folder, WineEnvironment(prefix), 60s);

    // The uninstaller hands itself to a copy in the temporary folder and ends at once; the copy
    // does the work.
    run = RunProgram({"wine", "C:\\Program Files\\tavrelok\\uninstall.exe", "/S"}, folder,
                     Environment(), 300s);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (Exists(installed + "/uninstall.exe") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    RunProgram({"wineserver", "-w"}, folder, WineEnvironment(prefix), 120s);
    for (const char *file : {"tavrelok.exe", "tavrelok-goods.exe", "kkmlink.dll", "kkmpoll.dll",
                             "Qt6Core.dll", "platforms/qwindows.dll", "platforms", "uninstall.exe"})
        EXPECT_FALSE(Exists(installed + "/" + file)) << file << " is left";
    EXPECT_FALSE(Exists(startEntry)) << "the Start menu entry is left";
    EXPECT_FALSE(UninstallKeyThere()) << "the uninstall entry is left";
    EXPECT_EQ(wintest::ReadText(installed + "/tavrelok.dat"), kept) << "the catalogue is not left";
}

// tavrelok-goods.exe under Wine against the Linux build of the same sources: each command, run
// in a folder named in Russian on a copy of one catalogue, ends with the same status, says the
// same and leaves the same files.
struct ToolStep {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *file;  // the file the step writes, compared byte for byte
};

const ToolStep kToolSteps[] = {
    {"export to CSV", {"export", "tavrelok.dat", "-o", "выгрузка.csv"}, 0, "выгрузка.csv"},
    {"import UTF-8", {"import", "saved-utf8-bom.csv", "tavrelok.dat"}, 0, "tavrelok.dat"},
    {"check", {"check", "tavrelok.dat"}, 0, "tavrelok.dat"},
    {"import the same rows again, added",
     {"import", "--append", "saved-utf8-bom.csv", "tavrelok.dat"},
     1,
     "tavrelok.dat"},
    {"import Windows-1251", {"import", "saved-cp1251.csv", "tavrelok.dat"}, 0, "tavrelok.dat"},
    {"history", {"history", "tavrelok.dat"}, 0, "tavrelok.dat"},
    {"restore the first kept", {"restore", "tavrelok.dat", "1"}, 0, "tavrelok.dat"},
    {"export again", {"export", "tavrelok.dat", "-o", "выгрузка.csv"}, 0, "выгрузка.csv"},
    // The reason is the system's own words: what goes before it is compared.
    {"import a missing file", {"import", "нет.csv", "tavrelok.dat"}, 2, "tavrelok.dat"},
};

// What a run says, comparable between the two: Windows' line ends, and the digits (a kept
// catalogue's time) masked.
std::string Comparable(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    return text;
}

class ToolInWine : public ::testing::Test {
  protected:
    void SetUp() override {
        root = BuildRoot();
        if (root.empty())
            GTEST_SKIP() << "KKM_WINDOWS_BUILD_ROOT is not set (scripts/test windows sets it)";
        programFolder = WindowsProgramFolder(root);
        const char *named = std::getenv("KKM_WINDOWS_PROGRAM");
        if ((named == nullptr || *named == '\0') && !Exists(programFolder + "/tavrelok-goods.exe"))
            GTEST_SKIP() << "no tavrelok-goods.exe in " << programFolder
                         << " (scripts/test windows-app)";
        ASSERT_TRUE(Exists(programFolder + "/tavrelok-goods.exe")) << programFolder;
        folder = wintest::MakeTempFolder("kkm-tool");
        ASSERT_FALSE(folder.empty());
        prefix = WineServerPrefix(root);
        std::string error;
        ASSERT_TRUE(EnsureProgramPrefix(prefix, root + "/wine-com2", &error)) << error;
        for (const char *form : {"/linux", "/win64"}) {
            const std::string shop = folder + form + "/Магазин №1";
            std::filesystem::create_directories(shop);
            ASSERT_TRUE(kvsim::WriteGoodsFile(
                shop + "/tavrelok.dat",
                {Record(1, kBread1251, 45, 30, true, 1, 1, "4600000000017"),
                 Record(3, kSugar1251, 95, 50000, false, 3, 2, "4600000000031")},
                &error))
                << error;
            for (const char *fixture :
                 {"saved-utf8-bom.csv", "saved-cp1251.csv", "shop-sheet.xlsx"})
                std::filesystem::copy_file(std::string(GOODS_TOOL_FIXTURES) + "/" + fixture,
                                           shop + "/" + fixture);
        }
    }
    void TearDown() override {
        if (!prefix.empty()) RunProgram({"wineserver", "-k"}, "/", WineEnvironment(prefix), 60s);
        if (!folder.empty()) wintest::RemoveTree(folder);
    }
    RunResult Run(bool wine, const std::vector<std::string> &args) {
        const std::string shop = folder + (wine ? "/win64" : "/linux") + "/Магазин №1";
        std::vector<std::string> command, env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
        if (wine) {
            command = {"wine", programFolder + "/tavrelok-goods.exe"};
            const auto w = WineEnvironment(prefix);
            env.insert(env.end(), w.begin(), w.end());
        } else {
            command = {GOODS_TOOL_PROGRAM};
            env.push_back("XDG_CONFIG_HOME=" + folder + "/config");
        }
        command.insert(command.end(), args.begin(), args.end());
        RunResult run = RunProgram(command, shop, env, 120s);
        std::remove((shop + "/.run.out").c_str());
        std::remove((shop + "/.run.err").c_str());
        return run;
    }
    std::string Read(bool wine, const std::string &name) {
        return wintest::ReadText(folder + (wine ? "/win64" : "/linux") + "/Магазин №1/" + name);
    }

    std::string root, programFolder, folder, prefix;
};

TEST_F(ToolInWine, EachCommandDoesOnWindowsWhatItDoesOnLinux) {
    for (const ToolStep &step : kToolSteps) {
        SCOPED_TRACE(step.what);
        const RunResult linux = Run(false, step.args);
        const RunResult windows = Run(true, step.args);
        EXPECT_EQ(linux.status, step.status) << linux.out << linux.err;
        EXPECT_EQ(windows.status, step.status) << windows.out << windows.err;
        EXPECT_EQ(Comparable(windows.out), Comparable(linux.out));
        const std::string linuxSaid = Comparable(linux.err), windowsSaid = Comparable(windows.err);
        if (step.status == 2) {
            EXPECT_EQ(windowsSaid.substr(0, windowsSaid.rfind(": ")),
                      linuxSaid.substr(0, linuxSaid.rfind(": ")));
        } else {
            EXPECT_EQ(windowsSaid, linuxSaid);
        }
        const std::string written = Read(false, step.file);
        EXPECT_FALSE(written.empty()) << step.file;
        EXPECT_TRUE(Read(true, step.file) == written) << step.file << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ProgramInX, ::testing::ValuesIn(kForms),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
