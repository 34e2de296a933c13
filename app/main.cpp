// Program entry of tavrelok.
#include <kkmplatform.h>

#include <string>

#include "exchange/exchange.h"
#include "shell/app.h"
#include "store/goods_file.h"

namespace {

// The goods file lies beside the program, not in whatever directory it was started from: the
// program's own path, as the system gives it (argument 0 is a bare name when PATH found it).
const char *OwnPath(const char *argument0) {
    static std::string resolved(4096, '\0');
    const int32_t n = kkm_program_file(argument0, resolved.data(), resolved.size());
    if (n <= 0) return argument0;
    resolved.resize(static_cast<size_t>(n));
    return resolved.c_str();
}

}  // namespace

int main(int argc, char **argv) {
    programPath = OwnPath(argc > 0 ? argv[0] : nullptr);
    TApp app(argc, argv, [](TMainWin &window) { MakeExchange(window); });
    return app.Run();
}
