#include "count/console.h"

int main(int argc, char** argv) {
    RunResult result;
    run_app(result, std::vector<std::string>(argv + 1, argv + argc));
    if (!print_result(result)) return 1;
    return result.status;
}
