#include "app/command_line.h"

namespace mirelda::app {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
    };
    return list;
}

}  // namespace mirelda::app
