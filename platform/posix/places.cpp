// Where the program's data is on POSIX.
#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"

extern "C" {

// The launcher gives the program a folder of the user's own; there is no second place here.
KKM_API int32_t kkm_data_folder(char *path, size_t size, int make) {
    (void)make;
    return kkm::CopySetting(std::string_view(), path, size);
}

}  // extern "C"
