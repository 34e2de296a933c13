// The settings file's lines and the rules of a setting's name and value, shared by every system's
// lookup; where the file lives and how it is read is each system's own.
#ifndef KKM_SETTINGS_TEXT_H
#define KKM_SETTINGS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kkm {

// Far more than any sensible file; a larger one is read only this far.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// A key of letters, digits and "_", at most 64 of them.
bool ValidSettingKey(const char *key);

// The value of the last line "key=value" of the text (blanks around both ignored, the key in
// any case), possibly empty; none when no line names the key.
std::optional<std::string> SettingInText(std::string_view text, const char *key);

// Copies a value with its terminator into out; its length, or -1 for an empty value or one that
// does not fit (out is then "" when size > 0).
int32_t CopySetting(std::string_view text, char *out, size_t size);

}  // namespace kkm

#endif
