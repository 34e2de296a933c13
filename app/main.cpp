// Program entry of tavrelok.
#include <filesystem>
#include <string>
#include <system_error>

#include "exchange/exchange.h"
#include "shell/app.h"
#include "store/goods_file.h"

namespace {

// A program found through PATH gets a bare name as argument 0; the goods file must still lie
// beside the program, not in whatever directory it was started from.
const char *OwnPath(const char *argument0) {
    static std::string resolved;
    if (argument0 && std::string(argument0).find('/') != std::string::npos) return argument0;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return argument0;
    resolved = self.string();
    return resolved.c_str();
}

}  // namespace

int main(int argc, char **argv) {
    programPath = OwnPath(argc > 0 ? argv[0] : nullptr);
    TApp app(argc, argv, [](TMainWin &window) { MakeExchange(window); });
    return app.Run();
}
