#pragma once

#include <string>

namespace mirelda::views {

// The manual-entry dialog's form, inserted once into the start page's `manual-dialog`; each opening
// resets its fields.
std::string renderManualForm();

}  // namespace mirelda::views
