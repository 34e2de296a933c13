#include <iostream>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = RunGoodsTool(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : GoodsToolFailed;
}
