// Pasted .env text read for the settings it names.
#include <stdexcept>

#include "fuzz_input.h"
#include "store/settings.h"

using namespace mirelda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)store::settingsFromEnvText(fuzz::inputText(data, size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
