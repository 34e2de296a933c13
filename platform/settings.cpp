// The settings: the environment variable KKM_<key>, else the settings file, read afresh on every
// call so that an edit counts from the next port opened.
#include "settings.h"

#include <string_view>

#include "kkmplatform.h"
#include "settings_text.h"
#include "system.h"

namespace kkm {

std::optional<std::string> SettingValue(const char *key) {
    if (!ValidSettingKey(key)) return std::nullopt;
    if (auto set = EnvironmentValue((std::string("KKM_") + key).c_str())) return set;
    const auto path = SettingsPath();
    if (!path) return std::nullopt;
    const auto text = ReadSettingsFile(*path);
    if (!text) return std::nullopt;
    auto value = SettingInText(*text, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace kkm

extern "C" {

KKM_API int32_t kkm_setting(const char *key, char *value, size_t size) {
    const auto found = kkm::SettingValue(key);
    return kkm::CopySetting(found ? std::string_view(*found) : std::string_view(), value, size);
}

KKM_API int32_t kkm_settings_file(char *path, size_t size) {
    const auto where = kkm::SettingsPath();
    return kkm::CopySetting(where ? std::string_view(*where) : std::string_view(), path, size);
}

}  // extern "C"
