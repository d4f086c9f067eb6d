#include "app/runtime_context.h"

namespace mirelda::app {

std::string jobStatusText(const RuntimeContext& context) {
    if (auto job = context.jobs.busy()) {
        std::string text = *job;
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        }
        return text + " running\u2026";
    }
    return context.autoCollect.describe();
}

}  // namespace mirelda::app
