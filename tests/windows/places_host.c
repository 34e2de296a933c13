/*
 * places_host: prints where the platform puts the program's things on Windows, one KEY=VALUE a
 * line, in UTF-8:
 *
 *   places_host FOLDER   with LOCALAPPDATA and APPDATA set to FOLDER\Иван\Local and
 *                        FOLDER\Иван\Roaming (a user named in Cyrillic; FOLDER in ASCII)
 *   places_host -        with LOCALAPPDATA and APPDATA relative, which count as unset
 *
 * data= (kkm_data_folder, made when missing), settings=
 * (kkm_settings_file), COM2= and COM3= (kkm_com_device); a value that is not known is empty.
 * The variables are set in the process, since Wine gives every program the profile's own.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kkmplatform.h"

static void Print(const char *key, int32_t n, const char *value) {
    printf("%s=%s\n", key, n > 0 ? value : "");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: places_host FOLDER | -\n");
        return 2;
    }
    if (strcmp(argv[1], "-") == 0) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", L"relative\\Local");
        SetEnvironmentVariableW(L"APPDATA", L"relative\\Roaming");
    } else {
        wchar_t folder[MAX_PATH], local[MAX_PATH + 32], roaming[MAX_PATH + 32];
        if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, folder, MAX_PATH) == 0) return 2;
        _snwprintf(local, MAX_PATH + 32, L"%ls\\\u0418\u0432\u0430\u043d\\Local\\", folder);
        _snwprintf(roaming, MAX_PATH + 32, L"%ls\\\u0418\u0432\u0430\u043d\\Roaming", folder);
        local[MAX_PATH + 31] = 0;
        roaming[MAX_PATH + 31] = 0;
        SetEnvironmentVariableW(L"LOCALAPPDATA", local);
        SetEnvironmentVariableW(L"APPDATA", roaming);
    }
    char value[4096];
    Print("data", kkm_data_folder(value, sizeof value, 1), value);
    Print("settings", kkm_settings_file(value, sizeof value), value);
    Print("COM2", kkm_com_device("COM2", value, sizeof value) ? 1 : 0, value);
    Print("COM3", kkm_com_device("COM3", value, sizeof value) ? 1 : 0, value);
    return 0;
}
