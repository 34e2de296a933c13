// Running a program in a job object of its own, with a time-out that ends the whole job.
#include <windows.h>

#include <cerrno>
#include <string>

#include "kkmplatform.h"

namespace {

int Ended(int result, int32_t value, int32_t *code) {
    if (code != nullptr) *code = value;
    return result;
}

std::wstring Wide(const char *utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// One argument as the C runtime's command-line parser reads it back: in quotes when it is empty
// or holds a blank or a quote, each quote escaped, and the backslashes before a quote (or the
// closing one) doubled.
void AppendArgument(std::wstring *line, const std::wstring &arg) {
    if (!line->empty()) *line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line->append(backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

int StartError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return ENOEXEC;
        default:
            return EINVAL;
    }
}

// A handle that the program inherits, closed with this object.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
    bool Valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

}  // namespace

extern "C" int kkm_run_program(const char *path, const char *const *args, uint32_t argc,
                               const char *log, int32_t timeout_ms, int32_t *code) {
    if (path == nullptr || log == nullptr || (args == nullptr && argc > 0))
        return Ended(KKM_RUN_NOT_STARTED, EINVAL, code);
    const std::wstring program = Wide(path);
    std::wstring line;
    AppendArgument(&line, program);
    for (uint32_t i = 0; i < argc; ++i)
        AppendArgument(&line, Wide(args[i] != nullptr ? args[i] : ""));

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr));
    const Handle output(CreateFileW(Wide(log).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.Valid() || !output.Valid())
        return Ended(KKM_RUN_NOT_STARTED, StartError(GetLastError()), code);

    // Every process the program starts is in its job, and goes with it.
    const Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    const bool jobReady =
        job.Valid() &&
        SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.h;
    startup.hStdOutput = output.h;
    startup.hStdError = output.h;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return Ended(KKM_RUN_NOT_STARTED, StartError(GetLastError()), code);
    const Handle processHandle(process.hProcess);
    const Handle thread(process.hThread);
    // Without a job (the system refused one) the program alone is ended at the time-out.
    const bool inJob = jobReady && AssignProcessToJobObject(job.h, process.hProcess);
    ResumeThread(process.hThread);

    const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (WaitForSingleObject(process.hProcess, wait) != WAIT_OBJECT_0) {
        if (inJob)
            TerminateJobObject(job.h, 1);
        else
            TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        return Ended(KKM_RUN_TIMED_OUT, 0, code);
    }
    DWORD status = 0;
    const bool known = GetExitCodeProcess(process.hProcess, &status);
    // What the program left running goes with it.
    if (inJob) TerminateJobObject(job.h, 1);
    if (!known) return Ended(KKM_RUN_SIGNALLED, 0, code);
    return Ended(KKM_RUN_EXITED, static_cast<int32_t>(status), code);
}
