// Where the program and its data are on POSIX.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"

extern "C" {

// A program found through PATH gets a bare name as argument 0; a program started through a
// link (the launcher's in the user's own folder) keeps that link's path, since its goods file
// lies beside the link.
KKM_API int32_t kkm_program_file(const char *argument0, char *path, size_t size) {
    if (argument0 != nullptr && std::strchr(argument0, '/') != nullptr)
        return kkm::CopySetting(argument0, path, size);
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<size_t>(n) >= self.size())
        return kkm::CopySetting(std::string_view(), path, size);
    self.resize(static_cast<size_t>(n));
    return kkm::CopySetting(self, path, size);
}

// The launcher gives the program a folder of the user's own; there is no second place here.
KKM_API int32_t kkm_data_folder(char *path, size_t size, int make) {
    (void)make;
    return kkm::CopySetting(std::string_view(), path, size);
}

}  // extern "C"
