// The platform's calls that the Windows programs make, for the Wine test to look at:
//   platform_host run-timeout FOLDER  a program that starts another and waits is ended at the
//                                     time-out, and so is the one it started
//   platform_host run-exit FOLDER     a program's exit status, and its arguments as it got them
//   platform_host run-missing         a program that is not there
//   platform_host driver-error        the reason kkmlink.dll's TESTCOM left, read by this copy
//   platform_host number-text         printf and strtod in the C conventions under a comma locale
// Each prints what it found, one fact a line; the helpers below are what it runs.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kkmplatform.h"

namespace {

std::string Self() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// A helper: starts "platform_host wait" (its id into FILE) and waits itself.
int StartAndWait(const char *pidFile) {
    std::string line = "\"";
    line += Self();
    line += "\" wait";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child))
        return 2;
    FILE *f = std::fopen(pidFile, "w");
    if (f == nullptr) return 2;
    std::fprintf(f, "%lu\n", static_cast<unsigned long>(child.dwProcessId));
    std::fclose(f);
    Sleep(60000);
    return 0;
}

bool Ended(DWORD pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;
    const bool ended = WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

std::string ReadAll(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char block[512];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
    std::fclose(f);
    return text;
}

int RunTimeout(const std::string &folder) {
    const std::string pidFile = folder + "\\child.pid";
    const std::string self = Self();
    const char *args[] = {"start-and-wait", pidFile.c_str()};
    int32_t code = -1;
    const DWORD start = GetTickCount();
    const int end = kkm_run_program(self.c_str(), args, 2, (folder + "\\log").c_str(), 1000, &code);
    std::printf("end %d\n", end);
    std::printf("within 10 s %d\n", GetTickCount() - start < 10000 ? 1 : 0);
    const DWORD child = std::strtoul(ReadAll(pidFile).c_str(), nullptr, 10);
    std::printf("child known %d\n", child != 0 ? 1 : 0);
    std::printf("child ended %d\n", child != 0 && Ended(child) ? 1 : 0);
    return 0;
}

int RunExit(const std::string &folder) {
    const std::string self = Self();
    const char *args[] = {"echo", "a b", "q\"uote", "back\\slash\\", "", "\xD0\xAF"};
    int32_t code = -1;
    const std::string log = folder + "\\log";
    const int end = kkm_run_program(self.c_str(), args, 6, log.c_str(), 30000, &code);
    std::printf("end %d code %d\n%s", end, static_cast<int>(code), ReadAll(log).c_str());
    return 0;
}

int RunMissing() {
    int32_t code = -1;
    const int end = kkm_run_program("C:\\no-such-folder\\none.exe", nullptr, 0, "NUL", 1000, &code);
    std::printf("end %d code %d\n", end, static_cast<int>(code));
    return 0;
}

// The arguments as the C runtime split them, each in brackets, in UTF-8; exit status 3.
int Echo(int argc, wchar_t **argv) {
    for (int i = 2; i < argc; ++i) {
        char text[256] = "";
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, sizeof text, nullptr, nullptr);
        std::printf("[%s]\n", text);
    }
    return 3;
}

int DriverError() {
    const HMODULE link = LoadLibraryA("kkmlink.dll");
    if (link == nullptr) return 2;
    // TESTCOM is ordinal 2.
    using TestCom = int16_t(KKM_CALL *)(int16_t);
    const auto testCom = reinterpret_cast<TestCom>(
        reinterpret_cast<void *>(GetProcAddress(link, MAKEINTRESOURCEA(2))));
    if (testCom == nullptr) return 2;
    const int16_t usable = testCom(98);
    const int reason = kkm_com_driver_error();
    std::printf("usable %d reason %s\n", usable, kkm_com_error_name(reason));
    return 0;
}

std::string CFormat(const char *format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    kkm_vsnprintf_c(text, sizeof text, format, args);
    va_end(args);
    return text;
}

int NumberText() {
    if (std::setlocale(LC_ALL, "German_Germany.1252") == nullptr ||
        std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::printf("no comma locale\n");
        return 0;
    }
    std::printf("formatted %s\n", CFormat("%.2f|%d", 1.5, 7).c_str());
    char *end = nullptr;
    const double read = kkm_strtod_c("2.25x", &end);
    std::printf("read %s rest %s\n", read == 2.25 ? "2.25" : "wrong", end);
    std::printf("locale kept %d\n", std::strcmp(std::localeconv()->decimal_point, ",") == 0);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2) return 2;
    char command[32] = "", folder[MAX_PATH] = "";
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, command, sizeof command, nullptr, nullptr);
    if (argc > 2)
        WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, folder, sizeof folder, nullptr, nullptr);
    const std::string c = command;
    if (c == "wait") return Sleep(60000), 0;
    if (c == "start-and-wait") return StartAndWait(folder);
    if (c == "echo") return Echo(argc, argv);
    if (c == "run-timeout") return RunTimeout(folder);
    if (c == "run-exit") return RunExit(folder);
    if (c == "run-missing") return RunMissing();
    if (c == "driver-error") return DriverError();
    if (c == "number-text") return NumberText();
    return 2;
}
