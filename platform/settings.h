// The settings lookup behind kkm_setting, for the platform's own callers.
#ifndef KKM_SETTINGS_H
#define KKM_SETTINGS_H

#include <optional>
#include <string>

namespace kkm {

// The value of a setting (KKM_<key>, else the settings file), or none when it is unset, empty
// or the key is not a name of letters, digits and "_".
std::optional<std::string> SettingValue(const char *key);

}  // namespace kkm

#endif
